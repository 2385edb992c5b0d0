// The inspect action of one import row: its result file read line by line.
import { useState } from "react";
import { AlertCircleIcon, CheckCircle2Icon, SearchIcon } from "lucide-react";
import {
  Alert, AlertDescription, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle,
  DialogTrigger, Spinner, Tooltip,
} from "../components/ui";
import { type BulkResultSummary, type ResultLineError } from "../generated/commands";
import { inspectImportResult } from "../backend";
import { errorText } from "../shell/invoke";
import { ErrorAlert, lineSourcesOf, rowsText } from "../importing";
import { cn } from "../lib/cn";
import { counted, grouped } from "../lib/numbers";

function Tile({ value, caption, className }: { value: number; caption: string; className?: string }) {
  return (
    <div className={cn("grid gap-0.5 rounded-lg border bg-card px-3 py-2.5", className)}>
      <div className="text-2xl leading-none font-semibold tabular-nums">{grouped(value)}</div>
      <div className="text-[10px] font-medium tracking-wide uppercase opacity-80">{caption}</div>
    </div>
  );
}

// What a failed line wrote: the plan's record of it, else the first id in it.
function TargetCell({ error }: { error: ResultLineError }) {
  if (error.target) {
    return (
      <td className="max-w-44 px-2 py-1.5" data-testid="inspect-target">
        <div className="truncate font-mono" title={error.target}>
          {error.target}
        </div>
        {error.rows && error.rows.length > 0 && <div className="text-muted-foreground">{rowsText(error.rows)}</div>}
      </td>
    );
  }
  return (
    <td className="max-w-44 truncate px-2 py-1.5 font-mono" title={error.targetId || undefined} data-testid="inspect-target">
      {error.targetId ? error.targetId.replace(/^gid:\/\/shopify\//, "") : "—"}
    </td>
  );
}

export function InspectResultView({ result }: { result: BulkResultSummary }) {
  const shown = result.firstErrors.length;
  return (
    <div className="grid gap-3">
      <div className="grid grid-cols-3 gap-2">
        <Tile value={result.totalLines} caption="Total lines" />
        <Tile value={result.successCount} caption="Success" className="border-emerald-500/30 text-emerald-600 dark:text-emerald-400" />
        <Tile value={result.errorCount} caption="Errors" className="border-destructive/30 text-destructive" />
      </div>
      {result.unparseableCount > 0 && (
        <Alert variant="warning">
          <AlertCircleIcon />
          <AlertDescription>
            {counted(result.unparseableCount, "unparseable line")} — Shopify emitted JSON we
            couldn't decode.
          </AlertDescription>
        </Alert>
      )}
      {result.errorCount === 0 && result.totalLines > 0 && (
        <div className="flex items-center gap-1.5 text-emerald-600 dark:text-emerald-400">
          <CheckCircle2Icon className="size-4" /> Every line applied cleanly.
        </div>
      )}
      {shown > 0 && (
        <div className="max-h-[400px] overflow-auto rounded-lg border text-[11px]" data-testid="inspect-errors">
          <table className="w-full border-collapse">
            <thead className="sticky top-0 bg-muted text-muted-foreground">
              <tr>
                <th className="w-12 px-2 py-1.5 text-left font-medium">#</th>
                <th className="w-44 px-2 py-1.5 text-left font-medium">Target</th>
                <th className="px-2 py-1.5 text-left font-medium">Error</th>
              </tr>
            </thead>
            <tbody>
              {result.firstErrors.map((e) => (
                <tr key={e.line} className="border-t align-top">
                  <td className="px-2 py-1.5 tabular-nums">{e.line}</td>
                  <TargetCell error={e} />
                  <td className="px-2 py-1.5 break-words">{e.message}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {result.errorCount > shown && shown > 0 && (
        <div className="text-[11px] text-muted-foreground">
          showing first {grouped(shown)} of {grouped(result.errorCount)} errors
        </div>
      )}
    </div>
  );
}

// `triggerName` is the trigger's accessible name (the action and its job).
export function InspectResultDialog({
  resultUrl,
  jobName,
  opId,
  triggerName = "Inspect per-line errors",
}: {
  resultUrl: string;
  jobName: string;
  opId?: string;
  triggerName?: string;
}) {
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<BulkResultSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [again, setAgain] = useState(false);

  async function inspect(rerun: boolean) {
    setAgain(rerun);
    setResult(null);
    setError(null);
    setRunning(true);
    try {
      setResult(await inspectImportResult(resultUrl, opId ? lineSourcesOf(opId) : null));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  }

  function onOpenChange(next: boolean) {
    setOpen(next);
    if (next && !result && !running) void inspect(false);
  }

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <Tooltip content="Inspect per-line errors">
        <DialogTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label={triggerName} data-testid="job-inspect">
            <SearchIcon className="size-3.5" />
          </Button>
        </DialogTrigger>
      </Tooltip>
      <DialogContent className="max-w-[42rem]" data-testid="inspect-dialog">
        <DialogHeader>
          <DialogTitle>Inspect import result</DialogTitle>
          <DialogDescription className="font-mono text-[11px]">{jobName}</DialogDescription>
        </DialogHeader>
        {running && (
          <div className="flex items-center gap-2 text-muted-foreground">
            <Spinner /> Streaming result…
          </div>
        )}
        {error && <ErrorAlert>{error}</ErrorAlert>}
        {result && <InspectResultView result={result} />}
        <DialogFooter>
          <Button variant="outline" onClick={() => setOpen(false)}>
            Close
          </Button>
          {(result || (running && again)) && (
            <Button onClick={() => void inspect(true)} disabled={running}>
              {running && <Spinner className="size-3.5" />}
              Re-inspect
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
