// The export half of the collections page: saved queries, columns, filter,
// type and row hash, then one bulk export that the history page downloads.
import { useMemo, useState } from "react";
import { DownloadIcon, InfoIcon } from "lucide-react";
import {
  Button,
  Card,
  CardContent,
  CardDescription,
  CardFooter,
  CardHeader,
  CardTitle,
  Checkbox,
  SegmentedControl,
  Separator,
  Spinner,
  Tooltip,
} from "../components/ui";
import { useCurrentStore } from "../stores";
import { startBulkCollectionExport } from "../generated/commands";
import { useCollectionMetafieldDefinitions } from "../catalogue/lookups";
import { SavedQueries } from "../queries/SavedQueries";
import { ColumnPicker } from "../export/ColumnPicker";
import { FilterBuilder, SearchQueryText } from "../export/FilterBuilder";
import { useExportStart } from "../export/useExportStart";
import { ErrorAlert } from "../importing";
import { buildSearchQuery, type FilterGroup } from "../export/filterRules";
import {
  buildCollectionMetafieldColumns,
  collectionColumns,
  collectionFilterFields,
  collectionTypes,
  defaultCollectionColumns,
  initialCollectionFilter,
  type CollectionType,
} from "./columns";
import { collectionExportArgs } from "./collectionsPlan";

const ROW_HASH_TIP =
  "Adds a HASH column with a 16-char fingerprint of each row's cells. On re-import, rows whose fingerprint matches the CSV are skipped — makes idempotent re-imports a no-op.";

export function CollectionExportCard() {
  const store = useCurrentStore();
  const { queueing: exporting, exportError, start } = useExportStart("[CollectionsPage] startCollectionExport");

  const [selected, setSelected] = useState<string[]>(() => [...defaultCollectionColumns]);
  const [collectionType, setCollectionType] = useState<CollectionType>("both");
  const [rowHash, setRowHash] = useState(true);
  const [filter, setFilter] = useState<FilterGroup>(initialCollectionFilter);

  const defs = useCollectionMetafieldDefinitions(store.domain, store.token);
  const metafieldColumns = useMemo(() => buildCollectionMetafieldColumns(defs.data ?? []), [defs.data]);
  const filterText = buildSearchQuery(filter);

  function startCollectionExport() {
    return start(() =>
      startBulkCollectionExport(
        collectionExportArgs(store.domain, store.token, { includeRowHash: rowHash, columns: selected, collectionType, filterQuery: filterText }),
      ),
    );
  }

  return (
    <>
      <Card data-testid="collection-export">
        <CardContent>
          <SavedQueries
            storeId={store.id}
            namespace="collections"
            currentQuery={filter}
            currentColumns={selected}
            onLoad={(query, columns) => {
              setFilter(query);
              setSelected([...columns]);
            }}
          />
        </CardContent>
        <Separator />
        <CardHeader className="grid-cols-[1fr_auto] gap-x-6">
          <div className="grid gap-1">
            <CardTitle>Export collections</CardTitle>
            <CardDescription>
              Bulk-export every collection (smart + custom) for <strong className="font-semibold text-foreground">{store.name}</strong>.
              Queues a bulk op — download the CSV from History once it completes.
            </CardDescription>
          </div>
          <div className="flex flex-col items-end gap-1">
            <span className="text-[11px] font-medium text-muted-foreground">Export columns</span>
            <ColumnPicker
              value={selected}
              onChange={setSelected}
              baseColumns={collectionColumns}
              extraColumns={metafieldColumns}
              defaultColumns={defaultCollectionColumns}
            />
            {metafieldColumns.length === 0 && <MetafieldHint loading={defs.isLoading} failed={defs.isError} />}
          </div>
        </CardHeader>
        <CardContent className="grid gap-2">
          <span className="text-xs font-medium">Filter collections</span>
          <FilterBuilder fields={collectionFilterFields} query={filter} onQueryChange={setFilter} />
          <SearchQueryText text={filterText} />
        </CardContent>
        <CardFooter className="flex-col items-stretch gap-3">
          <div className="flex items-center gap-4">
            <div className="flex min-w-0 flex-1 flex-wrap items-center gap-x-6 gap-y-2">
              <div className="flex items-center gap-2">
                <span className="text-xs font-medium">Type</span>
                <SegmentedControl label="Type" value={collectionType} options={collectionTypes} onChange={setCollectionType} />
              </div>
              <Tooltip content={ROW_HASH_TIP}>
                <label className="flex items-center gap-2 text-xs">
                  <Checkbox checked={rowHash} onCheckedChange={(c) => setRowHash(c === true)} data-testid="include-row-hash" />
                  <span className="font-medium">Include row hash</span>
                  <span className="text-muted-foreground">(skip unchanged rows on re-import)</span>
                </label>
              </Tooltip>
            </div>
            <Button size="sm" className="shrink-0" disabled={exporting || defs.isLoading} onClick={() => void startCollectionExport()} data-testid="export">
              {exporting ? <Spinner className="size-3.5" /> : <DownloadIcon />}
              {exporting ? "Queueing…" : "Export to CSV"}
            </Button>
          </div>
          {collectionType === "both" && (
            <div className="flex items-start gap-2 text-xs text-muted-foreground" data-testid="membership-note">
              <InfoIcon className="mt-0.5 size-3.5 shrink-0" />
              <p>
                “Custom + Smart” lists each custom collection’s products; a smart collection’s products follow from its rules, so its
                row leaves them out.
              </p>
            </div>
          )}
        </CardFooter>
      </Card>

      {exportError !== null && <ErrorAlert testId="export-error">{exportError}</ErrorAlert>}
    </>
  );
}

function MetafieldHint({ loading, failed }: { loading: boolean; failed: boolean }) {
  return (
    <span className="flex items-center gap-1.5 text-[11px] text-muted-foreground" data-testid="metafield-hint">
      {loading && <Spinner className="size-3" />}
      {loading ? "Loading metafield definitions…" : failed ? "Couldn't load metafield definitions" : "No collection metafields defined"}
    </span>
  );
}
