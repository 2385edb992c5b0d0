// The count tiles over a plan: a label, the number and a caption each.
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
            <span className="truncate font-mono text-[10px] text-muted-foreground">{t.caption}</span>
          </div>
        );
      })}
    </div>
  );
}
