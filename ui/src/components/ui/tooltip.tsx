// Tooltips. One provider at the root sets the delay; a tooltip can also ask
// for none (the collapsed sidebar shows its labels at once).
import type { ComponentProps, ReactNode } from "react";
import { Tooltip as T } from "radix-ui";
import { cn } from "../../lib/cn";

export const TooltipProvider = T.Provider;

export function TooltipContent({ className, sideOffset = 6, ...props }: ComponentProps<typeof T.Content>) {
  return (
    <T.Portal>
      <T.Content
        data-slot="tooltip-content"
        sideOffset={sideOffset}
        className={cn("z-50 max-w-xs rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md", className)}
        {...props}
      />
    </T.Portal>
  );
}

export function Tooltip({
  content,
  children,
  side,
  delay,
  disabled,
}: {
  content: ReactNode;
  children: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  delay?: number;
  disabled?: boolean;
}) {
  if (disabled || content === null || content === undefined || content === "") return <>{children}</>;
  return (
    <T.Root delayDuration={delay}>
      <T.Trigger asChild>{children}</T.Trigger>
      <TooltipContent side={side}>{content}</TooltipContent>
    </T.Root>
  );
}
