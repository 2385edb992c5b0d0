// The square badge that stands for a saved store wherever stores are listed.
import type { StoreRecord } from "../stores";
import { cn } from "../lib/cn";

export function StoreAvatar({ store, size = 26, className }: { store: Pick<StoreRecord, "initials" | "grad">; size?: number; className?: string }) {
  const [from, to] = store.grad ?? ["hsl(0 0% 60%)", "hsl(0 0% 45%)"];
  return (
    <span
      aria-hidden
      data-slot="store-avatar"
      className={cn("inline-flex shrink-0 items-center justify-center font-semibold text-white shadow-[inset_0_1px_0_rgb(255_255_255/0.25)] select-none", className)}
      style={{
        width: size,
        height: size,
        borderRadius: size <= 28 ? 7 : 8,
        fontSize: size * 0.46,
        background: `linear-gradient(135deg, ${from}, ${to})`,
      }}
    >
      {store.initials}
    </span>
  );
}
