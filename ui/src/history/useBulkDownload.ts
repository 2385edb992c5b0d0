// Saving a finished operation's result: the save dialog, then the backend
// writes the file and announces the outcome itself. A failure becomes the
// row's tooltip.
import { useCallback, useState } from "react";
import { downloadBulkCsv, downloadBulkResult } from "../generated/commands";
import { errorText } from "../shell/invoke";
import { csvFilter, saveDialog } from "../shell/dialog";
import { notify } from "../shell/notify";
import { useStore } from "../stores";

const jsonlFilter = [{ name: "JSONL", extensions: ["jsonl"] }];

export interface BulkDownload {
  pending: Set<string>;
  errors: Record<string, string>;
  // `raw` saves the result file unchanged (an import's per-line results).
  start(opId: string, url: string, defaultName: string, raw?: boolean): Promise<void>;
}

export function useBulkDownload(): BulkDownload {
  const { currentStore } = useStore();
  const [pending, setPending] = useState<Set<string>>(() => new Set());
  const [errors, setErrors] = useState<Record<string, string>>({});

  const start = useCallback(
    async (opId: string, url: string, defaultName: string, raw = false) => {
      setErrors(({ [opId]: _gone, ...rest }) => rest);
      setPending((p) => new Set(p).add(opId));
      try {
        if (!currentStore) {
          const text = "No active store — cannot download.";
          void notify("Download failed", text);
          throw text;
        }
        const destPath = await saveDialog({ defaultPath: defaultName, filters: raw ? jsonlFilter : csvFilter });
        if (!destPath) return;
        if (raw) await downloadBulkResult({ url, destPath });
        else
          await downloadBulkCsv({
            url,
            destPath,
            opId,
            domain: currentStore.domain,
            token: currentStore.token,
            storeId: currentStore.id,
          });
      } catch (e) {
        const text = errorText(e);
        console.error("[useBulkDownload] failed:", text);
        setErrors((m) => ({ ...m, [opId]: text }));
      } finally {
        setPending((p) => {
          const next = new Set(p);
          next.delete(opId);
          return next;
        });
      }
    },
    [currentStore],
  );

  return { pending, errors, start };
}
