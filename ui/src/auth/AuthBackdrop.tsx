// The full-window dotted backdrop of the connection screens, and the green
// store mark at the top of their cards.
import type { ReactNode } from "react";
import { StoreIcon } from "lucide-react";
import { cn } from "../lib/cn";

export function AuthBackdrop({ children, footer }: { children: ReactNode; footer?: ReactNode }) {
  return (
    <div className="dot-backdrop relative flex h-full w-full flex-col items-center justify-center overflow-y-auto p-6">
      {children}
      {footer && <div className="absolute inset-x-0 bottom-4 flex justify-center text-xs text-muted-foreground">{footer}</div>}
    </div>
  );
}

export function StoreMark({ className }: { className?: string }) {
  return (
    <div
      aria-hidden
      className={cn("flex size-12 items-center justify-center rounded-xl text-white shadow-sm shadow-emerald-900/20", className)}
      style={{ background: "linear-gradient(135deg, #16a34a, #0f7d3a)" }}
    >
      <StoreIcon className="size-6" />
    </div>
  );
}
