// Pieces of the job tables that the history and the dashboard share.
import type { ReactNode } from "react";
import { DownloadIcon, HistoryIcon, UploadIcon } from "lucide-react";
import type { BulkJob } from "../stores";
import type { JobMeta } from "../generated/commands";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow, Tooltip } from "../components/ui";
import { cn } from "../lib/cn";
import { formatAbsoluteTime, formatJobLabel, formatRelativeTime } from "./format";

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

// A column of a job table: its heading (none for the actions) and its
// width, from the wide breakpoint on.
interface JobColumn {
  label?: string;
  width?: string;
}

// The columns of a job table in their order; the job's column takes what is
// left. Below the wide breakpoint the table lays out by content: the other
// columns shrink to what their cells need (1 px asks for the least), so at
// the default window the job's label and the end of its name stay in view.
// `actions` is the actions column's wide width class (xl:w-[…]).
export function jobColumns({ duration, actions }: { duration: boolean; actions: string }): JobColumn[] {
  return [
    { label: "Type", width: "w-px xl:w-[110px]" },
    { label: "Job" },
    { label: "Status", width: "w-px xl:w-[130px]" },
    { label: "Result", width: "w-px xl:w-[130px]" },
    { label: "When", width: "w-px xl:w-[110px]" },
    ...(duration ? [{ label: "Duration", width: "w-px xl:w-[100px]" }] : []),
    { width: "w-px " + actions },
  ];
}

// The job's cell: it claims no width of its own (its contents are sized in
// from the column, never out), so a long name cannot widen the table.
export function JobCellBody({ children }: { children: ReactNode }) {
  return <div className="grid min-w-0 contain-inline-size">{children}</div>;
}

// A job's title: it wraps rather than lose its end, where two jobs differ.
export function JobLabel({ text }: { text: string }) {
  return (
    <span className="text-xs font-medium break-words whitespace-normal" data-testid="job-label" title={text}>
      {text}
    </span>
  );
}

// A job as its tables name it: its label over its operation's name, or the
// name alone for an operation this program did not start.
export function JobTitle({ job }: { job: { name: string; meta: JobMeta | null } }) {
  return (
    <JobCellBody>
      {job.meta ? (
        <>
          <JobLabel text={formatJobLabel(job.meta)} />
          <OperationName name={job.name} className="text-[10px] text-muted-foreground" />
        </>
      ) : (
        <OperationName name={job.name} className="text-[11px] text-muted-foreground" />
      )}
    </JobCellBody>
  );
}

// An operation's name, cut from its start when the column is too narrow:
// names differ only in their last digits, which stay in view.
export function OperationName({ name, className }: { name: string; className?: string }) {
  return (
    <span dir="rtl" title={name} data-testid="job-name" className={cn("block truncate text-left font-mono", className)}>
      <bdi dir="ltr">{name}</bdi>
    </span>
  );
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
      <Table className="table-auto text-xs xl:table-fixed" data-testid={testId}>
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
