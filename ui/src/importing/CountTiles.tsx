// The count tiles over a plan: a label, the number and a caption each.
import { Fragment } from "react";
import { cn } from "../lib/cn";
import { grouped } from "./csvFile";

export type TileTone = "normal" | "destructive" | "accent";

export interface CountTile {
  label: string;
  value: number;
  caption: string;
  tone?: TileTone;
}

const toneClass: Record<TileTone, string> = {
  normal: "text-foreground",
  destructive: "text-destructive",
  accent: "text-primary",
};

// A caption is never cut: it wraps at its spaces and, inside an operation's
// name, before each capital ("productVariants·Bulk·Delete"), so a narrow
// tile shows it whole on two lines.
function Caption({ text }: { text: string }) {
  const humps = text.split(/(?<=[a-z0-9])(?=[A-Z])/);
  return (
    <span className="font-mono text-[10px] break-words text-muted-foreground" data-testid="count-caption">
      {humps.map((hump, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {hump}
        </Fragment>
      ))}
    </span>
  );
}

// `className` sets the grid's columns (two a row by default).
export function CountTiles({ tiles, className }: { tiles: readonly CountTile[]; className?: string }) {
  return (
    <div className={cn("grid grid-cols-2 gap-2.5", className)} data-testid="count-tiles">
      {tiles.map((t) => {
        const tone = t.tone ?? "normal";
        return (
          <div
            key={t.label}
            data-testid="count-tile"
            data-label={t.label}
            className="grid gap-0.5 rounded-xl bg-card px-3.5 py-2.5 ring-1 ring-foreground/10 shadow-xs"
          >
            <span className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">{t.label}</span>
            <span
              data-testid="count-value"
              className={cn("text-xl leading-tight font-semibold tabular-nums", t.value === 0 && tone !== "normal" ? "text-muted-foreground" : toneClass[tone])}
            >
              {grouped(t.value)}
            </span>
            <Caption text={t.caption} />
          </div>
        );
      })}
    </div>
  );
}
