// The products import: an edited typed-row CSV is read, planned by the
// backend against the store's lookups, shown, and applied as a chain of
// bulk imports that the history follows.
import { useMemo, useState } from "react";
import { CheckIcon, InfoIcon } from "lucide-react";
import { Button, Card, CardContent, Spinner } from "../components/ui";
import { Page } from "../layout/Page";
import { useCurrentStore, type FollowupImportOp } from "../stores";
import {
  buildImportPlan,
  resolveTaxonomyCategories,
  resolveVariantProducts,
  type CategoryResolution,
  type ImportPlan,
  type MetafieldDefinition,
  type VariantProduct,
} from "../generated/commands";
import { useProductMetafieldDefinitions, useStoreLabels, useVariantMetafieldDefinitions } from "../catalogue/lookups";
import {
  ApplyWaiting,
  BaseNotice,
  CoercionErrorsAlert,
  CountTiles,
  CsvPreviewTable,
  DeletionAlert,
  DropZone,
  FileBar,
  IgnoredColumnsAlert,
  MarkedForDeletion,
  MissingScopeAlert,
  PendingImports,
  PlanError,
  RefusalsAlert,
  RewrittenCellsChoice,
  SafetyWarningsAlert,
  StartOutcome,
  StoreReading,
  UnknownMetafieldsAlert,
  grouped,
  keepPlanStore,
  plural,
  readWithProgress,
  requireIdColumn,
  useImportFlow,
  useReadOnce,
  useStoreReads,
  type CountTile,
  type Reading,
} from "../importing";
import {
  applyLabel,
  dataColumns,
  hasImageColumns,
  importPhases,
  isActionable,
  isWritableImportColumn,
  nothingToImportMessage,
  readStoreState,
} from "./importPlan";
import type { FileRows } from "../importing/filePasses";

const NO_DEFS: MetafieldDefinition[] = [];
const checkIdColumn = requireIdColumn("product or variant");
const mono = "font-mono text-[11px]";

// The planner's line on what the file was compared with (null: nothing to add).
function baseNoticeOf(plan: ImportPlan | null): string | null {
  const notice = (plan as { baseNotice?: unknown } | null)?.baseNotice;
  return typeof notice === "string" ? notice : null;
}

function phasesOrNothingToImport(plan: ImportPlan): FollowupImportOp[] {
  const phases = importPhases(plan);
  if (phases.length === 0) throw nothingToImportMessage(plan);
  return phases;
}

function tilesOf(plan: ImportPlan): CountTile[] {
  return [
    { label: "Upsert", value: plan.upsertProductCount, caption: "create / update" },
    { label: "Delete", value: plan.deleteProductCount, caption: "productDelete", tone: "destructive" },
    { label: "Del. variants", value: plan.variantDeleteCount, caption: "productVariantsBulkDelete", tone: "destructive" },
    { label: "Metafields", value: plan.metafieldsCount, caption: "metafieldsSet", tone: "accent" },
    { label: "Unchanged", value: plan.skippedUnchangedRows, caption: "as the store has them" },
    { label: "Skipped", value: plan.skippedRows, caption: "unclassifiable" },
    { label: "Not sent", value: plan.refusedProductCount, caption: plan.refusedProductCount === 1 ? "product held back" : "products held back", tone: "destructive" },
  ];
}

function Explanation() {
  return (
    <>
      Upload an edited CSV. The <code className={mono}>COMMAND</code>
      {" column drives each row: "}
      <strong className="text-foreground">CREATE</strong>/<strong className="text-foreground">UPDATE</strong>
      {" products are upserted by handle via "}
      <code className={mono}>productSet</code>; <strong className="text-foreground">DELETE</strong>
      {" rows remove the product. Variant rows ("}
      <code className={mono}>TYPE=PRODUCT_VARIANT</code>
      {") are synced as part of their parent product. Empty cells leave the existing value untouched."}
    </>
  );
}

function LabelsCard({ loading, error, count }: { loading: boolean; error: string | null; count: number }) {
  const status = loading
    ? "fetching live metaobject labels…"
    : error !== null
      ? error
      : `${grouped(count)}${plural(count, " metaobject label")} loaded live — used to resolve reference cells written as names`;
  return (
    <Card size="sm" data-testid="labels-card">
      <CardContent className="flex items-center gap-3">
        <div className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-muted text-muted-foreground">
          {loading ? <Spinner className="size-4" /> : <InfoIcon className="size-4" />}
        </div>
        <div className="grid min-w-0 gap-0.5">
          <span className="text-sm font-semibold">Metaobject references</span>
          <span
            data-testid="labels-status"
            className={"truncate text-xs " + (!loading && error !== null ? "text-destructive" : "text-muted-foreground")}
            title={status}
          >
            {status}
          </span>
        </div>
      </CardContent>
    </Card>
  );
}

function DeletionText({ plan }: { plan: ImportPlan }) {
  return (
    <>
      {plan.deleteProductCount > 0 && (
        <>
          <MarkedForDeletion count={plan.deleteProductCount} noun="product" />
          {" via a second bulk op that runs after the upsert completes. "}
        </>
      )}
      {plan.variantDeleteCount > 0 && (
        <>
          <strong>{grouped(plan.variantDeleteCount)}</strong>
          {plural(plan.variantDeleteCount, " orphan variant")} will be <strong>permanently deleted</strong> via a{" "}
          <code className={mono}>productVariantsBulkDelete</code>
          {" phase. "}
        </>
      )}
      This can't be undone.
    </>
  );
}

// The lookups a plan is built from, read one after the other; undefined
// once a newer build has begun.
async function gather(
  store: { domain: string; token: string },
  headers: string[],
  rows: FileRows,
  current: () => boolean,
  show: (r: Reading) => void,
) {
  const { domain, token } = store;
  const { value: names, count: nameCount } = await rows.run("categoryNames", undefined, true);
  const categoryLabels: CategoryResolution[] =
    nameCount > 0
      ? await readWithProgress("categories", nameCount, (progressId) => resolveTaxonomyCategories({ domain, token, names, progressId }), show)
      : [];
  if (!current()) return undefined;
  const { value: orphans, count: orphanCount } = await rows.run("orphanVariantDeletes", undefined, true);
  const variantProducts: VariantProduct[] =
    orphanCount > 0
      ? await readWithProgress("variantOwners", orphanCount, (progressId) => resolveVariantProducts({ domain, token, variantGids: orphans, progressId }), show)
      : [];
  if (!current()) return undefined;
  const state = await readStoreState(store, headers, rows, current, show);
  if (!state) return undefined;
  return { categoryLabels, variantProducts, ...state };
}

export default function ImportPage() {
  const store = useCurrentStore();
  const productDefs = useProductMetafieldDefinitions(store.domain, store.token);
  const variantDefs = useVariantMetafieldDefinitions(store.domain, store.token);
  const labels = useStoreLabels(store.id, store.domain, store.token);
  const productList = productDefs.data ?? NO_DEFS;
  const variantList = variantDefs.data ?? NO_DEFS;
  const reads = useStoreReads();
  const readOnce = useReadOnce<Awaited<ReturnType<typeof gather>>>();
  // Cells a spreadsheet could have rewritten are sent as the file has them.
  const [sendRewritten, setSendRewritten] = useState(false);

  // Categories, variant owners, the handles of rows without a product id and
  // the store's current state of the file's products, then the plan; only
  // the newest build counts.
  const { file, fileError, plan, preview, base, planError, building, starting, startView, choose, discard, apply } = useImportFlow<ImportPlan>({
    check: checkIdColumn,
    baseKind: "products",
    makePlan: async (file, current) => {
      // Read once per file, store and Retry; a rebuild waits for that read.
      const lookups = await reads.run(current, (show) =>
        readOnce([file, store.domain, store.token, reads.attempt], (shown, live) => gather(store, file.headers, file.passes, live, shown), show),
      );
      if (!lookups) return undefined;
      const { categoryLabels, variantProducts, handleProducts, liveProducts } = lookups;
      // The kept exports each row is compared with are read by the backend itself.
      const args = {
        headers: file.headers,
        rows: file.rows,
        productMetafieldDefs: productList,
        variantMetafieldDefs: variantList,
        metaobjectLabels: labels.labels,
        categoryLabels,
        variantProducts,
        handleProducts,
        rowNumbers: file.rowNumbers,
        liveProducts,
        domain: store.domain,
        sendRewritten,
      };
      return keepPlanStore(await buildImportPlan(args), { kind: "products", columns: dataColumns(file.headers), products: liveProducts });
    },
    planDeps: [productList, variantList, labels.labels, store.domain, store.token, reads.attempt, sendRewritten],
    phasesOf: phasesOrNothingToImport,
    kind: "products_import",
    logTag: "ImportPage",
  });

  const ignored = useMemo(() => (file ? file.headers.filter((h) => !isWritableImportColumn(h)) : []), [file]);
  // Apply waits for the lookups the plan is built from (and their rebuild).
  const lookupsLoading = productDefs.isLoading || variantDefs.isLoading || labels.loading;
  const applyDisabled = starting || building || lookupsLoading || !isActionable(plan);

  return (
    <Page title="Import changes" description={<Explanation />}>
      <div className="flex flex-col gap-4" data-testid="import-page">
        <PendingImports kind="products_import" />
        <LabelsCard loading={labels.loading} error={labels.error} count={labels.labels.length} />

        {labels.lacksReadMetaobjects && (
          <MissingScopeAlert scope="read_metaobjects">
            <p>
              {"Metaobject reference cells written as display names can't be resolved to gids without it. Cells that already hold raw "}
              <code className={mono}>gid://shopify/Metaobject/…</code>
              {" values still import fine. To enable label resolution, add "}
              <code className={mono}>read_metaobjects</code>
              {" to the app's Admin API access scopes, reinstall, and reconnect this store."}
            </p>
          </MissingScopeAlert>
        )}

        {!file ? (
          <DropZone title="Drop your modified CSV here" onFile={(f) => void choose(f)} error={fileError} />
        ) : (
          <>
            <FileBar file={file} onClear={discard} disabled={starting} />
            <IgnoredColumnsAlert headers={ignored} />
            {labels.lacksWriteProducts && (
              <MissingScopeAlert scope="write_products">
                <p>
                  {
                    "Imports create, update, and delete products via Shopify mutations that all require this scope — every row will fail without it. Add "
                  }
                  <code className={mono}>write_products</code>
                  {" to the app's Admin API access scopes in Shopify admin, reinstall, then reconnect this store with the new token."}
                </p>
                {hasImageColumns(file.headers) && (
                  <p>
                    {"This CSV includes image columns — image uploads are part of the same product mutation and also require "}
                    <code className={mono}>write_products</code>.
                  </p>
                )}
              </MissingScopeAlert>
            )}
            <BaseNotice base={base} noun="products" planNotice={baseNoticeOf(plan)} />
            <StoreReading building={building} reading={reads.reading} />
            <PlanError error={planError} canRetry={reads.failedRead && !building} onRetry={reads.retry} />
            {plan && (
              <>
                <CountTiles tiles={tilesOf(plan)} className="sm:grid-cols-4 xl:grid-cols-7" />
                {(plan.deleteProductCount > 0 || plan.variantDeleteCount > 0) && (
                  <DeletionAlert>
                    <DeletionText plan={plan} />
                  </DeletionAlert>
                )}
                <SafetyWarningsAlert warnings={plan.guardWarnings} />
                <RewrittenCellsChoice count={plan.rewrittenCells} send={sendRewritten} onChange={setSendRewritten} />
                <UnknownMetafieldsAlert names={plan.unknownMetafields} />
                <RefusalsAlert count={plan.refusedProductCount} refusals={plan.refusals} />
                <CoercionErrorsAlert errors={plan.coercionErrors} />
              </>
            )}
            <StartOutcome testId="start-error" view={startView} />
            <CsvPreviewTable headers={file.headers} rows={preview?.rows ?? []} count={preview?.count ?? 0} planned={plan !== null} dimmed={(h) => !isWritableImportColumn(h)} />
            <div className="flex items-center justify-end gap-2">
              <ApplyWaiting labels={labels.loading} definitions={productDefs.isLoading || variantDefs.isLoading} />
              <Button variant="outline" size="sm" disabled={starting} onClick={discard} data-testid="discard">
                Discard
              </Button>
              <Button size="sm" disabled={applyDisabled} onClick={() => void apply()} data-testid="apply">
                {starting ? (
                  <>
                    <Spinner className="size-3.5" />
                    Uploading…
                  </>
                ) : building ? (
                  <>
                    <Spinner className="size-3.5" />
                    Building plan…
                  </>
                ) : (
                  <>
                    <CheckIcon />
                    {applyLabel(plan)}
                  </>
                )}
              </Button>
            </div>
          </>
        )}
      </div>
    </Page>
  );
}
