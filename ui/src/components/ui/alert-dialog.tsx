// Confirmations: a modal that ignores clicks outside it and opens with the
// focus on its cancel button.
import type { ComponentProps, HTMLAttributes } from "react";
import { AlertDialog as A } from "radix-ui";
import { cn } from "../../lib/cn";
import { buttonClasses, type ButtonVariant } from "./button";
import { overlayClasses, useFocusReturn } from "./dialog";

export const AlertDialog = A.Root;

export function AlertDialogContent({ className, onOpenAutoFocus, onCloseAutoFocus, ...props }: ComponentProps<typeof A.Content>) {
  const focus = useFocusReturn({ onOpenAutoFocus, onCloseAutoFocus });
  return (
    <A.Portal>
      <A.Overlay data-slot="dialog-overlay" className={overlayClasses} />
      <A.Content
        {...focus}
        data-slot="alert-dialog-content"
        className={cn(
          "fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-panel -translate-x-1/2 -translate-y-1/2 gap-4 rounded-xl bg-popover p-5 text-popover-foreground shadow-2xl ring-1 ring-foreground/10 outline-none",
          className,
        )}
        {...props}
      />
    </A.Portal>
  );
}

export function AlertDialogHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col gap-1.5", className)} {...props} />;
}
export function AlertDialogFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex justify-end gap-2", className)} {...props} />;
}
export function AlertDialogTitle({ className, ...props }: ComponentProps<typeof A.Title>) {
  return <A.Title className={cn("text-base font-semibold", className)} {...props} />;
}
export function AlertDialogDescription({ className, ...props }: ComponentProps<typeof A.Description>) {
  return <A.Description className={cn("leading-relaxed text-muted-foreground", className)} {...props} />;
}
export function AlertDialogCancel({ className, ...props }: ComponentProps<typeof A.Cancel>) {
  return <A.Cancel className={buttonClasses("outline", "default", className)} {...props} />;
}
export function AlertDialogAction({
  className,
  variant = "default",
  ...props
}: ComponentProps<typeof A.Action> & { variant?: ButtonVariant }) {
  return <A.Action className={buttonClasses(variant, "default", className)} {...props} />;
}
