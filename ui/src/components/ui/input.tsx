// Text fields, labels, a field wrapper with its hint, and check boxes.
import { forwardRef, type ComponentProps, type InputHTMLAttributes, type ReactNode } from "react";
import { Checkbox as C, Label as L } from "radix-ui";
import { CheckIcon } from "lucide-react";
import { cn } from "../../lib/cn";

export const inputClasses =
  "h-8 w-full min-w-0 rounded-md border border-input bg-transparent px-2.5 shadow-xs transition-[color,box-shadow,border-color] outline-none placeholder:text-muted-foreground/70 selection:bg-primary selection:text-primary-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:pointer-events-none disabled:opacity-50 aria-invalid:border-destructive aria-invalid:ring-destructive/20 dark:bg-input/30";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input({ className, ...props }, ref) {
  return <input ref={ref} data-slot="input" className={cn(inputClasses, className)} {...props} />;
});

export function Label({ className, ...props }: ComponentProps<typeof L.Root>) {
  return (
    <L.Root
      data-slot="label"
      className={cn("flex items-center gap-2 text-xs leading-none font-medium select-none peer-disabled:opacity-50", className)}
      {...props}
    />
  );
}

export function Field({
  label,
  htmlFor,
  hint,
  error,
  children,
  className,
}: {
  label?: ReactNode;
  htmlFor?: string;
  hint?: ReactNode;
  error?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div data-slot="field" className={cn("grid gap-1.5", className)}>
      {label && <Label htmlFor={htmlFor}>{label}</Label>}
      {children}
      {error ? (
        <p className="text-xs text-destructive">{error}</p>
      ) : hint ? (
        <p className="text-xs text-muted-foreground">{hint}</p>
      ) : null}
    </div>
  );
}

export function Checkbox({ className, ...props }: ComponentProps<typeof C.Root>) {
  return (
    <C.Root
      data-slot="checkbox"
      className={cn(
        "peer size-4 shrink-0 rounded-[4px] border border-input shadow-xs transition-shadow outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50 data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground dark:bg-input/30",
        className,
      )}
      {...props}
    >
      <C.Indicator className="flex items-center justify-center text-current">
        <CheckIcon className="size-3.5" />
      </C.Indicator>
    </C.Root>
  );
}
