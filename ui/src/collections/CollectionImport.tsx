// The import half of the collections page: the edited file, its plan, and
// the create, update and delete phases started one after the other.
import { useState } from "react";
import { CheckIcon } from "lucide-react";
import { Button, Spinner } from "../components/ui";
import { useCurrentStore } from "../stores";
import {
  buildCollectionImportPlan,
  readLiveCollections,
  readLiveProducts,
  resolveProductHandles,
  type CollectionImportPlan,
  type HandleResolution,
  type LiveCollectionRequest,
  type LiveCollections,
  type LiveProduct,
} from "../generated/commands";
import {
  useCollectionMetafieldDefinitions,
  useProductMetafieldDefinitions,
  useStoreLabels,
  useVariantMetafieldDefinitions,
} from "../catalogue/lookups";
import {
  ApplyWaiting,
  BaseNotice,
  CoercionErrorsAlert,
  CountTiles,
  CsvPreviewTable,
  DeletionAlert,
  DropZone,
  FileBar,
  MarkedForDeletion,
  StartOutcome,
  MissingScopeAlert,
  PendingImports,
  PlanError,
  RefusalsAlert,
  RewrittenCellsChoice,
  SafetyWarningsAlert,
  StoreReading,
  UnknownMetafieldsAlert,
  keepPlanStore,
  readWithProgress,
  requireIdColumn,
  useImportFlow,
  useReadOnce,
  useStoreReads,
  type Reading,
} from "../importing";
import {
  applyLabel,
  collectionPhases,
  dataColumns,
  planActs,
} from "./collectionsPlan";
import { collectionHeaderLabel } from "./columns";
import type { FileRows } from "../importing/filePasses";

const checkIdColumn = requireIdColumn("collection");
const mono = "font-mono text-[11px]";

// The store's current state of the file's collections, then the members of
// the rows that create one (only they send members); undefined once a newer
// build has begun.
async function gather(
  store: { domain: string; token: string },
  headers: string[],
  rows: FileRows,
  current: () => boolean,
  show: (r: Reading) => void,
) {
  const { domain, token } = store;
  const columns = dataColumns(headers);
  const read = async ({ value: asked, count }: { value: LiveCollectionRequest[]; count: number }): Promise<LiveCollections> =>
    count > 0
      ? await readWithProgress("collections", count, (progressId) => readLiveCollections({ domain, token, columns, collections: asked, progressId }), show)
      : { columns, collections: [] };
  let liveCollections = await read(await rows.run("liveCollectionRequests", undefined, true));
  if (!current()) return undefined;
  const gone = await rows.run("goneCollectionRequests", { live: liveCollections }, true);
  if (gone.count > 0) {
    const more = await read(gone);
    if (!current()) return undefined;
    liveCollections = { columns, collections: [...liveCollections.collections, ...more.collections] };
  }
  const { value: handles, count: handleCount } = await rows.run("memberHandles", { live: liveCollections }, true);
  const productHandles: HandleResolution[] =
    handleCount > 0
      ? await readWithProgress("memberHandles", handleCount, (progressId) => resolveProductHandles({ domain, token, handles, progressId }), show)
      : [];
  if (!current()) return undefined;
  const { value: gids } = await rows.run("memberGids", { live: liveCollections });
  const products = gids.map((id) => ({ id, variants: false, variantsCount: null }));
  const found: LiveProduct[] =
    gids.length > 0
      ? await readWithProgress("memberProducts", gids.length, (progressId) => readLiveProducts({ domain, token, products, columns: null, progressId }), show)
      : [];
  if (!current()) return undefined;
  return { liveCollections, productHandles, found };
}

// The planner's line on what the file was compared with (null: nothing to add).
function baseNoticeOf(plan: CollectionImportPlan | null): string | null {
  const notice = (plan as { baseNotice?: unknown } | null)?.baseNotice;
  return typeof notice === "string" ? notice : null;
}

export function CollectionImport() {
  const store = useCurrentStore();
  const collectionDefs = useCollectionMetafieldDefinitions(store.domain, store.token);
  const productDefs = useProductMetafieldDefinitions(store.domain, store.token);
  const variantDefs = useVariantMetafieldDefinitions(store.domain, store.token);
  const lookups = useStoreLabels(store.id, store.domain, store.token);
  const reads = useStoreReads();
  const readOnce = useReadOnce<Awaited<ReturnType<typeof gather>>>();
  // Cells a spreadsheet could have rewritten are sent as the file has them.
  const [sendRewritten, setSendRewritten] = useState(false);

  const { file, fileError, plan, preview, base, planError, building, starting, startView, choose, discard, apply } = useImportFlow<CollectionImportPlan>({
    check: checkIdColumn,
    baseKind: "collections",
    // The store's current state of the file's collections, then the
    // members of the rows that create one (only they send members), then the plan.
    makePlan: async (file, current) => {
      // Read once per file, store and Retry; a rebuild waits for that read.
      const state = await reads.run(current, (show) =>
        readOnce([file, store.domain, store.token, reads.attempt], (shown, live) => gather(store, file.headers, file.passes, live, shown), show),
      );
      if (!state) return undefined;
      const { liveCollections, productHandles, found } = state;
      // The kept exports each row is compared with are read by the backend itself.
      const args = {
        headers: file.headers,
        rows: file.rows,
        collectionMetafieldDefs: collectionDefs.data ?? [],
        metaobjectLabels: lookups.labels,
        productHandles,
        productDefs: productDefs.data ?? [],
        variantDefs: variantDefs.data ?? [],
        rowNumbers: file.rowNumbers,
        liveCollections,
        memberProducts: found.map((p) => p.id),
        domain: store.domain,
        sendRewritten,
      };
      return keepPlanStore(await buildCollectionImportPlan(args), { kind: "collections", columns: liveCollections.columns, collections: liveCollections });
    },
    planDeps: [collectionDefs.data, productDefs.data, variantDefs.data, lookups.labels, store.domain, store.token, reads.attempt, sendRewritten],
    phasesOf: collectionPhases,
    kind: "collections_import",
    logTag: "CollectionsPage",
  });
  // A plan made before the lookups are in may resolve less than the final one.
  const lookupsLoading = lookups.loading || collectionDefs.isLoading || productDefs.isLoading || variantDefs.isLoading;

  const scopeAlert = lookups.lacksWriteProducts && (
    <MissingScopeAlert scope="write_products">
      Collection imports create, update, and delete collections via Shopify mutations that all require this scope — every row will fail
      without it. Add <code className={mono}>write_products</code> to the app's Admin API access scopes in Shopify admin, reinstall, then
      reconnect this store with the new token.
    </MissingScopeAlert>
  );

  if (!file)
    return (
      <>
        <PendingImports kind="collections_import" />
        {scopeAlert}
        <DropZone title="Drop your modified collections CSV here" onFile={(f) => void choose(f)} error={fileError} />
      </>
    );

  const canApply = !starting && !building && !lookupsLoading && planActs(plan);

  return (
    <>
      <PendingImports kind="collections_import" />
      {scopeAlert}
      <FileBar file={file} onClear={discard} disabled={starting} />
      <BaseNotice base={base} noun="collections" planNotice={baseNoticeOf(plan)} />
      <StoreReading building={building} reading={reads.reading} />
      <PlanError error={planError} canRetry={reads.failedRead && !building} onRetry={reads.retry} />
      {plan && (
        <>
          <CountTiles
            className="sm:grid-cols-5"
            tiles={[
              { label: "Create", value: plan.createCount, caption: "collectionCreate" },
              { label: "Update", value: plan.updateCount, caption: "collectionUpdate" },
              { label: "Delete", value: plan.deleteCount, caption: "collectionDelete", tone: "destructive" },
              { label: "Unchanged", value: plan.skippedUnchangedRows, caption: "as the store has them" },
              { label: "Not sent", value: plan.refusedCollectionCount, caption: plan.refusedCollectionCount === 1 ? "collection held back" : "collections held back", tone: "destructive" },
            ]}
          />
          {plan.deleteCount > 0 && (
            <DeletionAlert>
              <MarkedForDeletion count={plan.deleteCount} noun="collection" /> via a bulk op that runs after the create/update phases
              complete. This can't be undone.
            </DeletionAlert>
          )}
          <SafetyWarningsAlert warnings={plan.guardWarnings} />
          <RewrittenCellsChoice count={plan.rewrittenCells} send={sendRewritten} onChange={setSendRewritten} />
          <UnknownMetafieldsAlert names={plan.unknownMetafields} definition="collection metafield definition" />
          <RefusalsAlert count={plan.refusedCollectionCount} refusals={plan.refusals} noun="collection" />
          <CoercionErrorsAlert errors={plan.coercionErrors} />
        </>
      )}
      <StartOutcome testId="import-error" view={startView} />
      <CsvPreviewTable headers={file.headers} rows={preview?.rows ?? []} count={preview?.count ?? 0} planned={plan !== null} headerLabel={collectionHeaderLabel} />
      <div className="flex items-center justify-end gap-2">
        <ApplyWaiting labels={lookups.loading} definitions={collectionDefs.isLoading || productDefs.isLoading || variantDefs.isLoading} />
        <Button variant="outline" size="sm" disabled={starting} onClick={discard} data-testid="discard">
          Discard
        </Button>
        <Button size="sm" disabled={!canApply} onClick={() => void apply()} data-testid="apply">
          {starting || building ? <Spinner className="size-3.5" /> : <CheckIcon />}
          {starting ? "Uploading…" : building ? "Building plan…" : applyLabel(plan)}
        </Button>
      </div>
    </>
  );
}
