// Cards group a page's content: extra large corners, the card colour and a
// thin ring of the foreground at 10 %.
import type { HTMLAttributes } from "react";
import { cn } from "../../lib/cn";

type DivProps = HTMLAttributes<HTMLDivElement>;

export function Card({ className, size = "default", ...props }: DivProps & { size?: "default" | "sm" }) {
  return (
    <div
      data-slot="card"
      data-size={size}
      className={cn(
        "group/card flex flex-col gap-4 rounded-xl bg-card text-card-foreground ring-1 ring-foreground/10 shadow-xs",
        size === "sm" ? "gap-3 py-3" : "py-4",
        className,
      )}
      {...props}
    />
  );
}

export function CardHeader({ className, ...props }: DivProps) {
  return (
    <div
      data-slot="card-header"
      className={cn("grid auto-rows-min items-start gap-1 px-4 group-data-[size=sm]/card:px-3 has-[[data-slot=card-action]]:grid-cols-[1fr_auto]", className)}
      {...props}
    />
  );
}

export function CardTitle({ className, ...props }: DivProps) {
  return <div data-slot="card-title" className={cn("text-sm leading-snug font-semibold", className)} {...props} />;
}

export function CardDescription({ className, ...props }: DivProps) {
  return <div data-slot="card-description" className={cn("text-muted-foreground", className)} {...props} />;
}

export function CardAction({ className, ...props }: DivProps) {
  return <div data-slot="card-action" className={cn("col-start-2 row-span-2 row-start-1 self-start justify-self-end", className)} {...props} />;
}

export function CardContent({ className, ...props }: DivProps) {
  return <div data-slot="card-content" className={cn("px-4 group-data-[size=sm]/card:px-3", className)} {...props} />;
}

export function CardFooter({ className, ...props }: DivProps) {
  return (
    <div
      data-slot="card-footer"
      className={cn(
        "-mb-4 flex items-center gap-2 rounded-b-xl border-t bg-muted/50 px-4 py-3 group-data-[size=sm]/card:-mb-3 group-data-[size=sm]/card:px-3",
        className,
      )}
      {...props}
    />
  );
}
