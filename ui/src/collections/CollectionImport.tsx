// The import half of the collections page: the edited file, its plan, and
// the create, update and delete phases started one after the other.
import { useState } from "react";
import { useNavigate } from "react-router";
import { CheckIcon } from "lucide-react";
import { Button, Spinner } from "../components/ui";
import { paths } from "../app/paths";
import { useCurrentStore, useStore } from "../stores";
import { startImportPhase } from "../backend";
import { buildCollectionImportPlan, resolveProductHandles, type CollectionImportPlan } from "../generated/commands";
import { errorText } from "../shell/invoke";
import {
  useCollectionMetafieldDefinitions,
  useProductMetafieldDefinitions,
  useStoreLabels,
  useVariantMetafieldDefinitions,
} from "../catalogue/lookups";
import {
  CoercionErrorsAlert,
  CountTiles,
  CsvPreviewTable,
  DeletionAlert,
  DropZone,
  ErrorAlert,
  FileBar,
  MarkedForDeletion,
  MissingScopeAlert,
  SafetyWarningsAlert,
  UnknownMetafieldsAlert,
  previewRows,
  readCsvUpload,
  requireIdColumn,
  useMounted,
  useNewestRun,
  type LoadedCsv,
} from "../importing";
import { applyLabel, collectionPhases, collectProductHandles, planActs } from "./collectionsPlan";
import { collectionHeaderLabel } from "./columns";

const KIND = "collections_import";
const mono = "font-mono text-[11px]";

export function CollectionImport() {
  const store = useCurrentStore();
  const { fetchBulkOperations, queueFollowupImports } = useStore();
  const navigate = useNavigate();
  const mounted = useMounted();

  const [file, setFile] = useState<LoadedCsv | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [plan, setPlan] = useState<CollectionImportPlan | null>(null);
  const [planError, setPlanError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);

  const collectionDefs = useCollectionMetafieldDefinitions(store.domain, store.token);
  const productDefs = useProductMetafieldDefinitions(store.domain, store.token);
  const variantDefs = useVariantMetafieldDefinitions(store.domain, store.token);
  const lookups = useStoreLabels(store.id, store.domain, store.token);

  const build = useNewestRun(
    async (current) => {
      if (!file) {
        setPlan(null);
        setPlanError(null);
        return;
      }
      setPlanError(null);
      try {
        const handles = collectProductHandles(file.headers, file.rows);
        const productHandles = handles.length > 0 ? await resolveProductHandles({ domain: store.domain, token: store.token, handles }) : [];
        if (!current()) return;
        const next = await buildCollectionImportPlan({
          headers: file.headers,
          rows: file.rows,
          collectionMetafieldDefs: collectionDefs.data ?? [],
          metaobjectLabels: lookups.labels,
          productHandles,
          productDefs: productDefs.data ?? [],
          variantDefs: variantDefs.data ?? [],
        });
        if (current()) setPlan(next);
      } catch (e) {
        if (current()) {
          setPlan(null);
          setPlanError(errorText(e));
        }
      }
    },
    [file, collectionDefs.data, productDefs.data, variantDefs.data, lookups.labels, store.domain, store.token],
  );
  const building = file !== null && build.pending;
  // A plan made before the lookups are in may resolve less than the final one.
  const lookupsLoading = lookups.loading || collectionDefs.isLoading || productDefs.isLoading || variantDefs.isLoading;

  async function loadFile(chosen: File) {
    setFileError(null);
    setImportError(null);
    const read = await readCsvUpload(chosen, requireIdColumn("collection"));
    if (!mounted()) return;
    if (read.ok) setFile(read.file);
    else setFileError(read.error);
  }

  function discard() {
    setFile(null);
    setFileError(null);
    setPlan(null);
    setPlanError(null);
    setImportError(null);
  }

  async function startBulkImport() {
    if (!file || !plan) return;
    const [first, ...rest] = collectionPhases(plan);
    if (!first) return;
    setImportError(null);
    setUploading(true);
    try {
      const op = await startImportPhase(store.domain, store.token, first.mutation, first.jsonl, { kind: KIND, label: first.label });
      if (rest.length > 0) queueFollowupImports(op.id, rest, KIND);
      await fetchBulkOperations();
      if (mounted()) navigate(paths.history);
    } catch (e) {
      const text = errorText(e);
      console.error("[CollectionsPage] startBulkImport failed:", text);
      if (mounted()) setImportError(text);
    } finally {
      if (mounted()) setUploading(false);
    }
  }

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
        {scopeAlert}
        <DropZone title="Drop your modified collections CSV here" onFile={(f) => void loadFile(f)} error={fileError} />
      </>
    );

  const rows = previewRows(file.rows, plan);
  const canApply = !uploading && !building && !lookupsLoading && planActs(plan);

  return (
    <>
      {scopeAlert}
      <FileBar file={file} onClear={discard} disabled={uploading} />
      {planError !== null && <ErrorAlert testId="plan-error">Couldn't build the import plan: {planError}</ErrorAlert>}
      {plan && (
        <>
          <CountTiles
            className="sm:grid-cols-4"
            tiles={[
              { label: "Create", value: plan.createCount, caption: "collectionCreate" },
              { label: "Update", value: plan.updateCount, caption: "collectionUpdate" },
              { label: "Delete", value: plan.deleteCount, caption: "collectionDelete", tone: "destructive" },
              { label: "Unchanged", value: plan.skippedUnchangedRows, caption: "HASH matched" },
            ]}
          />
          {plan.deleteCount > 0 && (
            <DeletionAlert>
              <MarkedForDeletion count={plan.deleteCount} noun="collection" /> via a bulk op that runs after the create/update phases
              complete. This can't be undone.
            </DeletionAlert>
          )}
          <SafetyWarningsAlert warnings={plan.guardWarnings} />
          <UnknownMetafieldsAlert names={plan.unknownMetafields} definition="collection metafield definition" />
          <CoercionErrorsAlert errors={plan.coercionErrors} />
        </>
      )}
      {importError !== null && <ErrorAlert testId="import-error">{importError}</ErrorAlert>}
      <CsvPreviewTable headers={file.headers} rows={rows} planned={plan !== null} headerLabel={collectionHeaderLabel} />
      <div className="flex items-center justify-end gap-2">
        <Button variant="outline" size="sm" disabled={uploading} onClick={discard} data-testid="discard">
          Discard
        </Button>
        <Button size="sm" disabled={!canApply} onClick={() => void startBulkImport()} data-testid="apply">
          {uploading || building ? <Spinner className="size-3.5" /> : <CheckIcon />}
          {uploading ? "Uploading…" : building ? "Building plan…" : applyLabel(plan)}
        </Button>
      </div>
    </>
  );
}
