// Pieces of the job tables that the history and the dashboard share.
import { DownloadIcon, UploadIcon } from "lucide-react";
import type { BulkJob } from "../stores";
import { Tooltip } from "../components/ui";
import { cn } from "../lib/cn";
import { formatAbsoluteTime, formatRelativeTime } from "./format";

export function TypePill({ type }: { type: BulkJob["type"] }) {
  const exp = type === "Export";
  const Icon = exp ? DownloadIcon : UploadIcon;
  return (
    <span
      className={cn(
        "inline-flex h-5 items-center gap-1 rounded-full border px-2 text-[11px] font-medium",
        exp
          ? "border-sky-200 bg-sky-50 text-sky-700 dark:border-sky-900/60 dark:bg-sky-950/40 dark:text-sky-300"
          : "border-emerald-200 bg-emerald-50 text-emerald-700 dark:border-emerald-900/60 dark:bg-emerald-950/40 dark:text-emerald-300",
      )}
    >
      <Icon className="size-3" />
      {type}
    </span>
  );
}

export function WhenCell({ timestamp }: { timestamp: number }) {
  return (
    <Tooltip content={formatAbsoluteTime(timestamp)}>
      <span className="cursor-default">{formatRelativeTime(timestamp)}</span>
    </Tooltip>
  );
}
