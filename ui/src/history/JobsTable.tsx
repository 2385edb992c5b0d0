// Pieces of the job tables that the history and the dashboard share.
import type { ReactNode } from "react";
import { DownloadIcon, HistoryIcon, UploadIcon } from "lucide-react";
import type { BulkJob } from "../stores";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow, Tooltip } from "../components/ui";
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
interface JobColumn {
  label?: string;
  width?: string;
}

// The columns of a job table in their order; type, job and when are alike
// in every table so that they line up, the others are sized per table.
export function jobColumns(widths: { status: string; result: string; duration?: string; actions: string }): JobColumn[] {
  return [
    { label: "Type", width: "w-[92px] xl:w-[110px]" },
    { label: "Job" },
    { label: "Status", width: widths.status },
    { label: "Result", width: widths.result },
    { label: "When", width: "w-[96px] xl:w-[110px]" },
    ...(widths.duration ? [{ label: "Duration", width: widths.duration }] : []),
    { width: widths.actions },
  ];
}

// What an empty table says instead of its rows.
export interface JobsEmpty {
  title: string;
  hint: string;
}

// The framed table with its header row; `children` are the body rows, or
// `empty` stands in their place. A compact table has a smaller empty state.
export function JobsTable({
  testId,
  columns,
  empty,
  compact,
  children,
}: {
  testId: string;
  columns: readonly JobColumn[];
  empty: JobsEmpty | null;
  compact?: boolean;
  children: ReactNode;
}) {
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
        <TableBody>
          {empty ? (
            <TableRow className="hover:bg-transparent">
              <TableCell colSpan={columns.length} className={cn("text-center", compact ? "py-10" : "py-12")}>
                <div className="flex flex-col items-center gap-1.5">
                  <HistoryIcon className={cn("text-muted-foreground/50", compact ? "size-6" : "size-7")} />
                  <div className="text-sm font-medium">{empty.title}</div>
                  <div className="text-muted-foreground">{empty.hint}</div>
                </div>
              </TableCell>
            </TableRow>
          ) : (
            children
          )}
        </TableBody>
      </Table>
    </div>
  );
}
