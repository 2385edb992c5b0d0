// The current store's recent bulk operations: status, result, timing, and
// the actions cancel, inspect and download.
import { useState } from "react";
import { BanIcon } from "lucide-react";
import { Badge, Button, Spinner, TableCell, TableRow, Tooltip } from "../components/ui";
import { cancelBulkOperation } from "../generated/commands";
import { errorText } from "../shell/invoke";
import { notify } from "../shell/notify";
import { useStore, type BulkJob } from "../stores";
import { InspectResultDialog } from "./InspectResultDialog";
import { JobDurationCell } from "./JobDurationCell";
import { ErrorAlert } from "../importing";
import { JobTitle, JobsTable, TypePill, WhenCell, jobColumns } from "./JobsTable";
import { JobStatusBadge } from "./JobStatusBadge";
import { errorBadgeText, isCancellable, isProblem, rowActionName, shortOpName } from "./format";
import { JobDownloadButton, TranslationDialogFor, useJobDownload } from "./jobDownload";

function rowClasses(job: BulkJob, problem: boolean) {
  if (problem)
    return "border-l-2 border-l-rose-500 bg-rose-50/40 dark:border-l-rose-500/80 dark:bg-rose-950/20";
  return job.type === "Export"
    ? "border-l-2 border-l-sky-400 dark:border-l-sky-500/70"
    : "border-l-2 border-l-emerald-400 dark:border-l-emerald-500/70";
}

const HISTORY_COLUMNS = jobColumns({ duration: true, actions: "xl:w-[90px]" });
const NO_HISTORY = { title: "No transfer history found", hint: "Perform export or import actions to build history." };

export default function HistoryPage() {
  const { currentStore, jobs, importErrorCounts, fetchBulkOperations } = useStore();
  const flow = useJobDownload();
  const { translationJob, setTranslationJob } = flow;
  const [cancelling, setCancelling] = useState<Set<string>>(() => new Set());
  const [cancelError, setCancelError] = useState<string | null>(null);
  if (!currentStore) return null;

  async function cancel(job: BulkJob) {
    if (!currentStore) return;
    setCancelling((s) => new Set(s).add(job.id));
    setCancelError(null);
    try {
      await cancelBulkOperation({ domain: currentStore.domain, token: currentStore.token, opId: job.id });
      await fetchBulkOperations();
      void notify("Cancel requested", shortOpName(job.id));
    } catch (e) {
      const text = errorText(e);
      setCancelError(`${job.name}: ${text}`);
      void notify("Cancel failed", text);
    } finally {
      setCancelling((s) => {
        const next = new Set(s);
        next.delete(job.id);
        return next;
      });
    }
  }

  return (
    <div className="flex w-full flex-col gap-5 p-5" data-testid="history-page">
      <header className="grid gap-0.5">
        <h1 className="text-xl leading-tight font-semibold tracking-tight">Transfer History</h1>
        <p className="text-muted-foreground">
          Audit trail of all import and export operations for <strong className="text-foreground">{currentStore.name}</strong>.
        </p>
      </header>
      {cancelError && <ErrorAlert testId="cancel-error">Cancel failed — {cancelError}</ErrorAlert>}
      <JobsTable testId="history-table" columns={HISTORY_COLUMNS} empty={jobs.length === 0 ? NO_HISTORY : null}>
        {jobs.map((job) => {
          const errors = importErrorCounts[job.id] ?? 0;
          const problem = isProblem(job.status, errors);
          const busy = cancelling.has(job.id);
          return (
            <TableRow key={job.id} data-testid="history-row" data-problem={problem} className={rowClasses(job, problem)}>
              <TableCell>
                <TypePill type={job.type} />
              </TableCell>
              <TableCell>
                <JobTitle job={job} />
              </TableCell>
              <TableCell>
                <div className="flex flex-wrap items-center gap-1">
                  <JobStatusBadge status={job.status} />
                  {errors > 0 && (
                    <Tooltip content="Per-line userErrors from the bulk mutation — open the inspector for details">
                      <Badge variant="destructive" data-testid="error-badge">{errorBadgeText(errors)}</Badge>
                    </Tooltip>
                  )}
                </div>
              </TableCell>
              <TableCell className="tabular-nums">{job.count}</TableCell>
              <TableCell>
                <WhenCell timestamp={job.timestamp} />
              </TableCell>
              <TableCell>
                <JobDurationCell job={job} />
              </TableCell>
              <TableCell>
                <div className="flex items-center justify-end gap-0.5">
                  {isCancellable(job.status) && (
                    <Tooltip content="Cancel bulk operation">
                      <Button
                        variant="ghost"
                        size="icon-sm"
                        aria-label={rowActionName("Cancel bulk operation", job)}
                        data-testid="job-cancel"
                        disabled={busy}
                        className="hover:bg-rose-500/10 hover:text-rose-600"
                        onClick={() => void cancel(job)}
                      >
                        {busy ? <Spinner className="size-3.5" /> : <BanIcon className="size-3.5" />}
                      </Button>
                    </Tooltip>
                  )}
                  {job.type === "Import" && job.resultUrl && (
                    <InspectResultDialog
                      resultUrl={job.resultUrl}
                      jobName={job.name}
                      opId={job.id}
                      triggerName={rowActionName("Inspect per-line errors", job)}
                    />
                  )}
                  <JobDownloadButton job={job} flow={flow} />
                </div>
              </TableCell>
            </TableRow>
          );
        })}
      </JobsTable>
      <TranslationDialogFor job={translationJob} onClose={() => setTranslationJob(null)} />
    </div>
  );
}
