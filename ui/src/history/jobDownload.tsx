// The download click of a job row, shared by the history and the dashboard:
// a translations export opens the coverage dialog, anything else is saved.
import { useState } from "react";
import { useStore, type BulkJob } from "../stores";
import { TranslationDownloadDialog, type TranslationJob } from "../translations/TranslationDownloadDialog";
import { DownloadButton } from "./DownloadButton";
import { rowActionName } from "./format";
import { useBulkDownload } from "./useBulkDownload";

export function useJobDownload() {
  const download = useBulkDownload();
  const [translationJob, setTranslationJob] = useState<TranslationJob | null>(null);
  function click(job: BulkJob) {
    if (!job.resultUrl) return;
    if (job.meta?.kind === "translations_export") {
      setTranslationJob({ id: job.id, resultUrl: job.resultUrl, meta: job.meta });
      return;
    }
    const raw = job.type === "Import";
    void download.start(job.id, job.resultUrl, `${job.name}${raw ? ".jsonl" : ".csv"}`, raw);
  }
  return { download, translationJob, setTranslationJob, click };
}

export type JobDownload = ReturnType<typeof useJobDownload>;

// The download action of a row, for a job with a result file: the last
// failure as its tooltip, else what the click saves.
export function JobDownloadButton({ job, flow }: { job: BulkJob; flow: JobDownload }) {
  if (!job.resultUrl) return null;
  const action = job.type === "Import" ? "Download result JSONL" : "Download as CSV";
  const failed = flow.download.errors[job.id];
  const name = rowActionName(action, job);
  return (
    <DownloadButton
      pending={flow.download.pending.has(job.id)}
      tooltip={failed ?? action}
      name={failed === undefined ? name : `${name} — the last attempt failed: ${failed}`}
      onClick={() => flow.click(job)}
    />
  );
}

export function TranslationDialogFor({
  job,
  onClose,
}: {
  job: TranslationJob | null;
  onClose: () => void;
}) {
  const { currentStore } = useStore();
  if (!job || !currentStore) return null;
  return (
    <TranslationDownloadDialog
      open
      onOpenChange={(o) => !o && onClose()}
      job={job}
      store={{ domain: currentStore.domain, token: currentStore.token }}
    />
  );
}

