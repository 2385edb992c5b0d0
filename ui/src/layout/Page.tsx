// The frame of one page inside the layout: its heading row and a scrolling body.
import type { ReactNode } from "react";
import { cn } from "../lib/cn";

export function Page({
  title,
  description,
  actions,
  children,
  className,
}: {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={cn("mx-auto flex w-full max-w-6xl flex-col gap-5 px-6 py-5", className)}>
      <header className="flex items-start justify-between gap-4">
        <div className="grid gap-0.5">
          <h1 className="text-xl leading-tight font-semibold tracking-tight">{title}</h1>
          {description && <p className="text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </header>
      {children}
    </div>
  );
}
