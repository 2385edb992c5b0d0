// What shows while the saved state is loading: the beams and a small card.
import type { CSSProperties } from "react";
import { Loader2Icon } from "lucide-react";
import { cn } from "../lib/cn";
import { beamColumns, beamStyle } from "./beams";

const columns = beamColumns();

// Every colour here is a neutral shade, so the backdrop is greyscale as drawn:
// a grayscale filter would change nothing on screen, yet the web view would
// redraw the whole window through it on every frame of the beams.
export function BeamsBackground({ className }: { className?: string }) {
  return (
    <div
      data-slot="beams"
      className={cn(
        "absolute inset-0 overflow-hidden bg-gradient-to-t from-neutral-100 to-neutral-300 dark:from-neutral-800 dark:to-neutral-950",
        className,
      )}
    >
      <div
        className="absolute inset-x-0 bottom-0 h-1/2 opacity-40 [background:radial-gradient(50%_50%_at_50%_50%,#d4d4d4_0%,rgb(212,212,212)_50%,rgba(212,212,212,0)_100%)] dark:[background:radial-gradient(50%_50%_at_50%_50%,#2a2a2a_0%,rgb(38,38,38)_50%,rgba(38,38,38,0)_100%)]"
      />
      <div className="absolute inset-0 flex justify-center">
        {columns.map((beam, t) => (
          <div key={t} className="relative h-full w-10 shrink-0">
            <div className="absolute inset-y-0 left-1/2 w-px rotate-12 bg-neutral-900/20 dark:bg-neutral-100/10">
              {beam && (
                <div className="ab-beam absolute top-0 left-1/2 h-full" style={beamStyle(beam) as CSSProperties}>
                  <div
                    className="h-(--length) w-full bg-gradient-to-b from-neutral-900/60 via-neutral-700 via-75% to-neutral-900 [clip-path:polygon(54%_0,54%_0,60%_100%,40%_100%)] dark:from-neutral-50/50 dark:via-neutral-100 dark:to-neutral-50"
                  />
                </div>
              )}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

export function LoadingScreen({ dark, className }: { dark: boolean; className?: string }) {
  return (
    <div data-testid="loading-screen" className={cn("fixed inset-0 z-[100]", dark && "dark", className)}>
      <BeamsBackground />
      <div className="absolute inset-0 flex items-center justify-center">
        <div className="flex flex-col items-center gap-4 rounded-lg border border-black/10 bg-white/40 p-10 text-neutral-900 shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)] backdrop-blur-md dark:border-white/10 dark:bg-black/30 dark:text-white">
          <Loader2Icon className="size-6 animate-spin text-neutral-700 dark:text-white/80" />
          <span className="text-sm font-semibold">Loading…</span>
        </div>
      </div>
    </div>
  );
}
