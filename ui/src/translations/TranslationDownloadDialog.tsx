// A finished translations export written as a CSV of the rows the merchant
// narrows it to by field, status and market.
import { useEffect, useMemo, useRef, useState } from "react";
import { DownloadIcon } from "lucide-react";
import { Button, Chip, Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle, Spinner } from "../components/ui";
import { prepareTranslationsDownload, writeTranslationsCsvFiltered, type JobMeta } from "../generated/commands";
import { errorText } from "../shell/invoke";
import { csvFilter, saveDialog } from "../shell/dialog";
import { notify } from "../shell/notify";
import { ErrorAlert } from "../importing";
import { defaultFileName, matchCount } from "./coverage";
import type { TranslationDownloadSummary } from "../generated/commands";
import { counted, grouped } from "../lib/numbers";

export interface TranslationJob {
  id: string;
  resultUrl: string;
  meta: JobMeta | null;
}


export function FilterChipGroup({
  title,
  options,
  selected,
  onToggle,
}: {
  title: string;
  options: string[];
  selected: string[];
  onToggle: (value: string) => void;
}) {
  if (options.length === 0) return null;
  return (
    <div className="grid gap-1.5" data-testid={`chip-group-${title}`}>
      <div className="flex items-center justify-between text-xs">
        <span className="font-medium">{title}</span>
        <span className="text-muted-foreground">{selected.length === 0 ? "all" : `${selected.length} selected`}</span>
      </div>
      <div className="flex max-h-28 flex-wrap gap-1.5 overflow-y-auto">
        {options.map((o) => (
          <Chip key={o} selected={selected.includes(o)} onClick={() => onToggle(o)}>
            {o}
          </Chip>
        ))}
      </div>
    </div>
  );
}

const toggled = (list: string[], value: string) =>
  list.includes(value) ? list.filter((v) => v !== value) : [...list, value];

export function TranslationDownloadDialog({
  open,
  onOpenChange,
  job,
  store,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  job: TranslationJob;
  store: { domain: string; token: string };
}) {
  const resourceType = job.meta?.resourceType ?? "";
  const targetLocale = job.meta?.targetLocale ?? "";
  const marketName = job.meta?.market?.name ?? null;

  const [summary, setSummary] = useState<TranslationDownloadSummary | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [fields, setFields] = useState<string[]>([]);
  const [statuses, setStatuses] = useState<string[]>([]);
  const [markets, setMarkets] = useState<string[]>([]);
  // Only the newest preparation counts; a closed dialog hears nothing.
  const generation = useRef(0);

  useEffect(() => {
    if (!open) return;
    const mine = ++generation.current;
    setSummary(null);
    setError(null);
    setFields([]);
    setStatuses([]);
    setMarkets([]);
    setLoading(true);
    prepareTranslationsDownload({
      url: job.resultUrl,
      opId: job.id,
      domain: store.domain,
      token: store.token,
      resourceType,
      targetLocale,
      marketName,
    })
      .then((s) => {
        if (generation.current === mine) setSummary(s);
      })
      .catch((e) => {
        if (generation.current === mine) setError(errorText(e));
      })
      .finally(() => {
        if (generation.current === mine) setLoading(false);
      });
    return () => {
      generation.current++;
    };
    // The job's id decides the export; the rest is fixed for it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, job.id]);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const filter = useMemo(() => ({ fields, statuses, markets }), [fields, statuses, markets]);
  const count = useMemo(() => matchCount(summary, filter), [summary, filter]);
  const disabled = !summary || downloading || (summary.rowCount > 0 && count === 0);

  async function download() {
    setDownloading(true);
    try {
      const destPath = await saveDialog({ defaultPath: defaultFileName(resourceType, targetLocale), filters: csvFilter });
      if (!destPath) return;
      await writeTranslationsCsvFiltered({
        opId: job.id,
        destPath,
        domain: store.domain,
        token: store.token,
        resourceType,
        targetLocale,
        marketName,
        filter,
      });
      if (alive.current) onOpenChange(false);
    } catch (e) {
      const text = errorText(e);
      if (alive.current) setError(text);
      void notify("Download failed", text);
    } finally {
      if (alive.current) setDownloading(false);
    }
  }

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-md" data-testid="translation-download-dialog">
        <DialogHeader>
          <DialogTitle>Filter translation export</DialogTitle>
        </DialogHeader>
        {loading && (
          <div className="flex items-center gap-2 text-muted-foreground">
            <Spinner /> Reading export…
          </div>
        )}
        {error && <ErrorAlert>{error}</ErrorAlert>}
        {summary && !loading && (
          <div className="grid gap-4">
            <p className="text-xs text-muted-foreground">
              {summary.rowCount === 0
                ? "This export has no translatable rows. Downloading writes a header-only CSV."
                : "Leave a group empty to allow all of its values. Only matching rows are written."}
            </p>
            <FilterChipGroup title="Field" options={summary.fields} selected={fields} onToggle={(v) => setFields((l) => toggled(l, v))} />
            <FilterChipGroup title="Status" options={summary.statuses} selected={statuses} onToggle={(v) => setStatuses((l) => toggled(l, v))} />
            <FilterChipGroup title="Market" options={summary.markets} selected={markets} onToggle={(v) => setMarkets((l) => toggled(l, v))} />
            <div className="text-sm" data-testid="match-count">
              <span className="font-semibold">{grouped(count)}</span> of {counted(summary.rowCount, "row")} {count === 1 ? "matches" : "match"}
            </div>
          </div>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)} disabled={downloading}>
            Cancel
          </Button>
          <Button onClick={() => void download()} disabled={disabled} data-testid="translation-download">
            {downloading ? <Spinner className="size-3.5" /> : <DownloadIcon />}
            Download {counted(count, "row")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
