// Pieces of the job tables that the history and the dashboard share.
import type { ReactNode } from "react";
import { DownloadIcon, UploadIcon } from "lucide-react";
import type { BulkJob } from "../stores";
import { Table, TableBody, TableHead, TableHeader, TableRow, Tooltip } from "../components/ui";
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

// A column of a job table: its heading (none for the actions) and its width.
export interface JobColumn {
  label?: string;
  width?: string;
}

// The columns both tables show alike, so that they line up.
export const TYPE_COLUMN: JobColumn = { label: "Type", width: "w-[92px] xl:w-[110px]" };
export const JOB_COLUMN: JobColumn = { label: "Job" };
export const WHEN_COLUMN: JobColumn = { label: "When", width: "w-[96px] xl:w-[110px]" };

// The framed table with its header row; `children` are the body rows.
export function JobsTable({ testId, columns, children }: { testId: string; columns: readonly JobColumn[]; children: ReactNode }) {
  return (
    <div className="overflow-hidden rounded-xl border bg-card">
      <Table className="table-fixed text-xs" data-testid={testId}>
        <TableHeader className="bg-muted/60">
          <TableRow className="hover:bg-transparent">
            {columns.map((c, i) => (
              <TableHead key={i} className={c.width}>
                {c.label}
              </TableHead>
            ))}
          </TableRow>
        </TableHeader>
        <TableBody>{children}</TableBody>
      </Table>
    </div>
  );
}
