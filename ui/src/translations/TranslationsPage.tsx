// Translations of one resource type into one locale: export them as a bulk
// operation that the history page downloads, or import an edited file as a
// single bulk registration.
import { Fragment, useEffect, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { AlertCircleIcon, DownloadIcon, LanguagesIcon, UploadIcon } from "lucide-react";
import {
  Alert,
  AlertDescription,
  Button,
  Card,
  CardContent,
  CardFooter,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Spinner,
  Tooltip,
} from "../components/ui";
import { Page } from "../layout/Page";
import { useKeptChoice } from "../lib/keptChoices";
import { paths } from "../routing/paths";
import { useCurrentStore, useStore } from "../stores";
import {
  buildTranslationImportPlan,
  listMarkets,
  listShopLocales,
  startTranslationsBulkExport,
  type JobMeta,
  type ShopLocale,
  type TranslationImportPlan,
} from "../generated/commands";
import { startImportPhase } from "../backend";
import {
  ErrorAlert,
  LostReplyAlert,
  PlanError,
  ReadFailure,
  StoreReading,
  isLostReply,
  readCsvUpload,
  readWithProgress,
  rememberLineSources,
  useCsvChooser,
  useMounted,
  type Reading,
} from "../importing";
import { ImportNoticesAlert, type ImportNotices } from "./ImportNotices";
import { UnbasedChoice, type UnbasedAnswer } from "./UnbasedChoice";
import { errorText } from "../shell/invoke";
import { notify } from "../shell/notify";
import {
  defaultTargetLocale,
  fileMarketName,
  importDecision,
  importQueuedBody,
  importQueuedSummary,
  planPart,
  queuedBody,
  sourceLocale,
  targetLocales,
  translationColumns,
  translationResourceTypes,
  withWaysOut,
} from "./translations";

const ALL_MARKETS = "__all__";

// A plan waiting for the translator's choice, with the job it would start.
interface Planned {
  plan: TranslationImportPlan;
  job: JobMeta;
}

function LocaleLabel({ locale }: { locale: ShopLocale }) {
  return (
    <span>
      {locale.name} ({locale.locale})
      {!locale.published && (
        <>
          {" "}
          <span className="text-xs text-muted-foreground">· draft</span>
        </>
      )}
    </span>
  );
}

const CSV_COLUMNS = ["Type", "Identification", "Field", "Locale", "Market", "Status", "Default content", "Translated content"];

// A label column of fixed width (its icon slot kept free where there is no
// icon, so that the labels line up), then the control.
function FormRow({ label, icon, children }: { label?: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[9.5rem_minmax(0,1fr)] items-center gap-4">
      <span className="flex items-center gap-2 text-xs font-medium">
        <span className="flex size-3.5 shrink-0 items-center text-muted-foreground [&_svg]:size-3.5">{icon}</span>
        {label}
      </span>
      {children}
    </div>
  );
}

export default function TranslationsPage() {
  const store = useCurrentStore();
  const { fetchBulkOperations } = useStore();
  const navigate = useNavigate();

  // What the merchant chose stays for the next visit while the window is open.
  const [targetLocale, setTargetLocale] = useKeptChoice("translations.targetLocale", "");
  const [resourceType, setResourceType] = useKeptChoice("translations.resourceType", "PRODUCT");
  const [marketId, setMarketId] = useKeptChoice("translations.marketId", "");
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState<string[] | null>(null);
  const [importNotices, setImportNotices] = useState<ImportNotices | null>(null);
  const [waiting, setWaiting] = useState<Planned | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  // The plan's store reads as they go, and a failed one's file for Retry.
  const [reading, setReading] = useState<Reading | null>(null);
  const [failedRead, setFailedRead] = useState<{ file: File; text: string } | null>(null);
  // Results of work still under way when the page is left go nowhere.
  const mounted = useMounted();
  const chooser = useCsvChooser((file) => void importFile(file), "import-file");

  const { domain, token } = store;
  const localesQuery = useQuery({
    queryKey: ["shopLocales", domain],
    queryFn: () => listShopLocales({ domain, token }),
    enabled: domain !== "" && token !== "",
    staleTime: 60_000,
  });
  const marketsQuery = useQuery({
    queryKey: ["markets", domain],
    queryFn: () => listMarkets({ domain, token }),
    enabled: domain !== "" && token !== "",
    staleTime: 300_000,
  });

  const locales = localesQuery.data ?? [];
  const source = sourceLocale(locales);
  const targets = targetLocales(locales);
  const markets = marketsQuery.data ?? [];
  const marketName = markets.find((m) => m.id === marketId)?.name ?? null;
  const chosenLocale = locales.find((l) => l.locale === targetLocale);

  // A refusal belongs to the choices the file was planned for: another
  // choice takes it away. A lost reply stays: it is about the store.
  function chosen<T>(set: (value: T) => void) {
    return (value: T) => {
      set(value);
      setImportError((shown) => (shown !== null && isLostReply(shown[0]) ? shown : null));
      setWaiting(null);
    };
  }

  useEffect(() => {
    if (targetLocale !== "") return;
    const first = defaultTargetLocale(localesQuery.data ?? []);
    if (first !== null) setTargetLocale(first);
  }, [localesQuery.data, targetLocale]);

  async function startExport() {
    if (targetLocale === "") return;
    setExporting(true);
    setExportError(null);
    try {
      const op = await startTranslationsBulkExport({
        domain,
        token,
        resourceType,
        targetLocale,
        marketId: marketId === "" ? null : marketId,
        marketName,
      });
      await fetchBulkOperations();
      void notify("Translations export queued", queuedBody(op.id));
      if (mounted()) navigate(paths.history);
    } catch (e) {
      const text = errorText(e);
      console.error("[TranslationsPage] startTranslationsBulkExport failed:", text);
      void notify("Export failed", text);
      if (mounted()) setExportError(text);
    } finally {
      if (mounted()) setExporting(false);
    }
  }

  const stop = (lines: string[]) => {
    if (mounted()) setImportError(lines);
  };
  const showNotices = (plan: TranslationImportPlan, queued: string | null) => {
    if (plan.notices.length > 0 && mounted()) setImportNotices({ queued, notices: plan.notices, keptRows: plan.keptRows });
  };

  // A failed start is named on the page; a read of the store that failed
  // offers Retry of the file. Nothing was started either way.
  async function importFailed(e: unknown, file: File | null) {
    const text = errorText(e);
    console.error("[TranslationsPage] import failed:", text);
    if (e instanceof ReadFailure && file !== null) {
      if (mounted()) setFailedRead({ file, text });
      return;
    }
    stop([text]);
    // Not a failure: the history shows whether the store started it.
    if (isLostReply(text)) await fetchBulkOperations();
    else void notify("Import failed", text);
  }

  // Sends the whole plan, or only its rows edited against their export.
  async function send({ plan, job }: Planned, only: "based" | "every") {
    const part = planPart(plan, only);
    const notSent = only === "based" ? plan.unbasedRows : 0;
    const op = await startImportPhase(domain, token, plan.mutation, part.jsonl, job);
    rememberLineSources(op.id, part.lineSources);
    await fetchBulkOperations();
    const figures = { ...plan, resourceCount: part.resourceCount };
    void notify("Translations import queued", importQueuedBody(op.id, figures, notSent));
    // The kept rows are said here, where the translator is; History waits.
    if (plan.notices.length > 0) showNotices(plan, importQueuedSummary(op.id, figures, notSent));
    else if (mounted()) navigate(paths.history);
  }

  async function importFile(file: File) {
    if (targetLocale === "") return;
    setImportError(null);
    setImportNotices(null);
    setFailedRead(null);
    setWaiting(null);
    setImporting(true);
    try {
      const read = await readCsvUpload(file, translationColumns);
      if (!read.ok) {
        // A file that could not be read at all is a failure; an unusable one is not.
        if (read.refused) return stop([read.error]);
        throw read.error;
      }
      const { headers, rows, rowNumbers } = read.file;
      const idColumn = headers.findIndex((h) => h.trim() === "Identification");
      const resources = new Set(rows.map((r) => r[idColumn] ?? "")).size;
      const plan = await readWithProgress(
        "translations",
        resources,
        (progressId) =>
          buildTranslationImportPlan({ domain, token, resourceType, targetLocale, headers, rows, rowNumbers, progressId }),
        (r) => void (mounted() && setReading(r)),
      ).finally(() => void (mounted() && setReading(null)));
      const decision = importDecision(plan);
      if (decision.action === "stop") {
        showNotices(plan, null);
        return stop(withWaysOut(decision.lines, locales));
      }
      const fileMarket = fileMarketName(headers, rows);
      const job: JobMeta = {
        kind: "translations_import",
        resourceType,
        targetLocale,
        ...(fileMarket === null
          ? {}
          : { market: { id: markets.find((m) => m.name === fileMarket)?.id ?? "", name: fileMarket } }),
      };
      // Rows with no export of their own wait for the translator's word.
      if (decision.action === "choose") {
        showNotices(plan, null);
        if (mounted()) setWaiting({ plan, job });
        return;
      }
      await send({ plan, job }, "every");
    } catch (e) {
      await importFailed(e, file);
    } finally {
      if (mounted()) setImporting(false);
    }
  }

  async function answer(choice: UnbasedAnswer) {
    const planned = waiting;
    setWaiting(null);
    if (planned === null || choice === "cancel") {
      setImportNotices(null);
      return;
    }
    setImporting(true);
    try {
      await send(planned, choice);
    } catch (e) {
      await importFailed(e, null);
    } finally {
      if (mounted()) setImporting(false);
    }
  }

  const noTarget = targetLocale === "";

  return (
    <Page
      title="Translations"
      description={
        <>
          Export translations to a Shopify-compat CSV, edit in your spreadsheet or translation tool of choice, then
          import the edited file back. Source locale:{" "}
          <span className="rounded bg-muted px-[3px] py-px font-mono text-xs text-foreground" data-testid="source-locale">
            {source}
          </span>
          .
        </>
      }
    >
      <div className="flex max-w-3xl flex-col gap-4">
        {localesQuery.isError && (
          <ErrorAlert testId="locales-error">{errorText(localesQuery.error)}</ErrorAlert>
        )}
        {localesQuery.isSuccess && targets.length === 0 && (
          <Alert data-testid="primary-only">
            <AlertCircleIcon />
            <AlertDescription>
              <p>
                This shop only has the primary locale (<span className="font-mono text-foreground">{source}</span>)
                configured. Add target locales in Shopify admin (Settings → Languages) before translating content.
              </p>
            </AlertDescription>
          </Alert>
        )}

        <Card data-testid="translations-card">
          <CardContent className="grid gap-3 pt-1">
            <FormRow label="Target locale" icon={<LanguagesIcon />}>
              <Select
                value={targetLocale === "" ? undefined : targetLocale}
                onValueChange={chosen(setTargetLocale)}
                disabled={localesQuery.isLoading || targets.length === 0}
              >
                <SelectTrigger className="w-full max-w-sm" data-testid="target-locale" aria-label="Target locale">
                  <SelectValue placeholder={localesQuery.isLoading ? "Loading…" : "Pick a locale"}>
                    {chosenLocale ? <LocaleLabel locale={chosenLocale} /> : <span className="font-mono">{targetLocale}</span>}
                  </SelectValue>
                </SelectTrigger>
                <SelectContent>
                  {targets.map((l) => (
                    <SelectItem key={l.locale} value={l.locale}>
                      <LocaleLabel locale={l} />
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </FormRow>

            <FormRow label="Resource type">
              <Select value={resourceType} onValueChange={chosen(setResourceType)}>
                <SelectTrigger className="w-full max-w-sm" data-testid="resource-type" aria-label="Resource type">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent className="max-h-80">
                  {translationResourceTypes.map((t) => (
                    <SelectItem key={t.value} value={t.value}>
                      {t.label}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </FormRow>

            <FormRow label="Market">
              <Select
                value={marketId === "" ? ALL_MARKETS : marketId}
                onValueChange={chosen((v: string) => setMarketId(v === ALL_MARKETS ? "" : v))}
              >
                <SelectTrigger className="w-full max-w-sm" data-testid="market" aria-label="Market">
                  <SelectValue>
                    {marketId === "" ? "All markets" : (marketName ?? <span className="font-mono">{marketId}</span>)}
                  </SelectValue>
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value={ALL_MARKETS}>All markets</SelectItem>
                  {markets.map((m) => (
                    <SelectItem key={m.id} value={m.id}>
                      {m.name}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </FormRow>

            <FormRow>
              <div className="mt-1 flex flex-wrap items-center gap-2">
              <Tooltip content="Kick off a Shopify bulk operation. The job will appear in History — download the CSV once it's Completed.">
                <span className="inline-flex">
                  <Button size="sm" disabled={exporting || noTarget} onClick={() => void startExport()} data-testid="export">
                    {exporting ? <Spinner className="size-3.5" /> : <DownloadIcon />}
                    Export to CSV
                  </Button>
                </span>
              </Tooltip>
              <Tooltip content="Upload an edited CSV. Translations are written back via a Shopify bulk mutation; the job appears in History.">
                <span className="inline-flex">
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={importing || noTarget}
                    onClick={chooser.open}
                    data-testid="import"
                  >
                    {importing ? <Spinner className="size-3.5" /> : <UploadIcon />}
                    Import from CSV
                  </Button>
                </span>
              </Tooltip>
              {chooser.input}
              </div>
            </FormRow>
          </CardContent>

          <CardFooter className="flex-col items-stretch gap-2.5">
            {exportError !== null && <ErrorAlert testId="export-error">Export failed — {exportError}</ErrorAlert>}
            <StoreReading building={importing} reading={reading} />
            <PlanError
              error={failedRead?.text ?? null}
              canRetry={failedRead !== null && !importing}
              onRetry={() => failedRead && void importFile(failedRead.file)}
            />
            {importError !== null && isLostReply(importError[0]) && (
              <LostReplyAlert testId="import-error" text={importError[0]} />
            )}
            {importError !== null && !isLostReply(importError[0]) && (
              <ErrorAlert testId="import-error">
                {importError.map((line, i) => (
                  <p key={i} data-testid="import-error-line">
                    {line}
                  </p>
                ))}
              </ErrorAlert>
            )}
            {waiting !== null && <UnbasedChoice plan={waiting.plan} onAnswer={(a) => void answer(a)} />}
            {importNotices !== null && <ImportNoticesAlert outcome={importNotices} />}
            <p className="text-xs leading-relaxed text-muted-foreground" data-testid="csv-columns">
              CSV columns:{" "}
              <span className="font-mono text-[11px] text-foreground/80">
                {CSV_COLUMNS.map((c, i) => (
                  <Fragment key={c}>
                    <span className="whitespace-nowrap">{c}</span>
                    {i < CSV_COLUMNS.length - 1 && ", "}
                  </Fragment>
                ))}
              </span>{" "}
              — same shape Shopify Admin's own translation export uses, so the file round-trips through their importer
              too.
            </p>
          </CardFooter>
        </Card>
      </div>
    </Page>
  );
}
