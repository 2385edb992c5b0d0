// The products export: filter, columns and options, a dry-run preview of
// real rows, then the bulk export, which the history page downloads.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AlertCircleIcon, DownloadIcon, GaugeIcon, PlayIcon } from "lucide-react";
import {
  Button,
  Card,
  CardContent,
  CardDescription,
  CardFooter,
  CardHeader,
  CardTitle,
  Checkbox,
  EmptyState,
  Input,
  Spinner,
  Tooltip,
} from "../components/ui";
import { Page } from "../layout/Page";
import { useKeptChoice } from "../lib/keptChoices";
import { useCurrentStore } from "../stores";
import { countProducts, probeMaxImageCount, searchProducts, startBulkExport, type ProductRow } from "../generated/commands";
import { errorText } from "../shell/invoke";
import { bucketWaitText, watchRead } from "../shell/readProgress";
import { useProductMetafieldDefinitions, useVariantMetafieldDefinitions } from "../catalogue/lookups";
import { SavedQueries } from "../queries/SavedQueries";
import { ColumnPicker } from "./ColumnPicker";
import { FilterBuilder, SearchQueryText } from "./FilterBuilder";
import { useExportStart } from "./useExportStart";
import { DefinitionsFailure, columnsAwaiting } from "./DefinitionsFailure";
import { ErrorAlert } from "../importing";
import { PreviewCard } from "./PreviewTable";
import {
  buildImageColumns,
  buildProductMetafieldColumns,
  buildProductsBulkQuery,
  buildVariantMetafieldColumns,
  defaultProductColumns,
  productColumns,
  requiresVariants,
} from "./columns";
import { buildProductFilterFields, buildSearchQuery, defaultExportFilter, type FilterGroup } from "./filterRules";
import { chosenMetafieldKeys, clampImageCount, effectiveKeys, parseSampleSize, previewTotalText } from "./preview";

type DryRun =
  // `wait`: the seconds the store's requests still wait for its request limit.
  | { state: "pending"; wait?: number }
  | { state: "failed"; error: string }
  // `matching`: what the filter matches; null when that count failed.
  | { state: "done"; products: ProductRow[]; matching: number | null; filtered: boolean };

function OptionLine({
  active,
  tooltip,
  children,
}: {
  active: boolean;
  tooltip: string;
  children: ReactNode;
}) {
  return (
    <Tooltip content={tooltip} side="left">
      <div className={"flex items-center gap-2 text-xs " + (active ? "text-foreground" : "text-muted-foreground")}>{children}</div>
    </Tooltip>
  );
}

export default function ExportPage() {
  const store = useCurrentStore();
  const { queueing, exportError, start } = useExportStart("[ExportPage] startBulkExport");

  const [previewStatus, setPreviewStatus] = useState<"idle" | "preview">("idle");
  const [dryRun, setDryRun] = useState<DryRun | null>(null);
  // What the merchant chose stays for the next visit while the window is open,
  // for each store apart: one store's metafield columns mean nothing to another.
  const kept = (name: string) => `export.${store.id}.${name}`;
  const [filter, setFilter] = useKeptChoice<FilterGroup>(kept("filter"), defaultExportFilter);
  const [sampleSize, setSampleSize] = useKeptChoice(kept("sampleSize"), "10");
  const [selected, setSelected] = useKeptChoice<string[]>(kept("columns"), () => [...defaultProductColumns]);
  const [variantsTicked, setVariantsTicked] = useKeptChoice(kept("variants"), false);
  const [rowHash, setRowHash] = useKeptChoice(kept("rowHash"), true);
  const [images, setImages] = useKeptChoice(kept("images"), false);
  const [imageCount, setImageCount] = useKeptChoice(kept("imageCount"), 0);
  const [probing, setProbing] = useState(false);
  const [probeError, setProbeError] = useState<string | null>(null);

  // Only the newest run of each purpose updates the page, and none after it is left.
  const dryRunSeq = useRef(0);
  const probeSeq = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const productDefs = useProductMetafieldDefinitions(store.domain, store.token);
  const variantDefs = useVariantMetafieldDefinitions(store.domain, store.token);

  // Chosen metafield columns are known only once the definitions are in;
  // when a load failed, the export waits for a retry rather than leave them out.
  const definitionsLoading = productDefs.isLoading || variantDefs.isLoading;
  const productAwaiting = columnsAwaiting(selected, "metafields.", productDefs.isError && !productDefs.data);
  const variantAwaiting = columnsAwaiting(selected, "variantMetafields.", variantDefs.isError && !variantDefs.data);
  const awaiting = productAwaiting.length + variantAwaiting.length > 0;
  const variantsRequired = requiresVariants(selected);
  const includeVariants = variantsRequired || variantsTicked;
  const searchText = buildSearchQuery(filter);
  const imageColumns = useMemo(() => (images ? buildImageColumns(imageCount) : []), [images, imageCount]);
  const productMfColumns = useMemo(() => buildProductMetafieldColumns(productDefs.data ?? []), [productDefs.data]);
  const variantMfColumns = useMemo(() => buildVariantMetafieldColumns(variantDefs.data ?? []), [variantDefs.data]);
  const filterFields = useMemo(() => buildProductFilterFields(productDefs.data ?? []), [productDefs.data]);
  const knownColumns = useMemo(
    () => [...productColumns, ...productMfColumns, ...variantMfColumns, ...imageColumns],
    [productMfColumns, variantMfColumns, imageColumns],
  );

  async function runDryRun() {
    const seq = ++dryRunSeq.current;
    setPreviewStatus("preview");
    setDryRun({ state: "pending" });
    const current = () => mounted.current && seq === dryRunSeq.current;
    try {
      const variantKeys = chosenMetafieldKeys(selected, "variantMetafields.");
      // The total beside the sample is what the same filter matches in the store now.
      const matching = countProducts({ domain: store.domain, token: store.token, query: searchText }).catch((e: unknown) => {
        console.warn("[ExportPage] the count under the filter failed:", errorText(e));
        return null;
      });
      const products = await watchRead(
        "preview",
        (progressId) =>
          searchProducts({
            domain: store.domain,
            token: store.token,
            query: searchText,
            first: parseSampleSize(sampleSize),
            includeVariants,
            includeVariantMetafields: includeVariants && variantKeys.length > 0,
            productMetafieldKeys: chosenMetafieldKeys(selected, "metafields."),
            variantMetafieldKeys: variantKeys,
            progressId,
          }),
        (p) => current() && setDryRun({ state: "pending", wait: p.bucketWait }),
      );
      const done = { state: "done", products, matching: await matching, filtered: searchText.trim() !== "" } as const;
      if (current()) setDryRun(done);
    } catch (e) {
      if (mounted.current && seq === dryRunSeq.current) setDryRun({ state: "failed", error: errorText(e) });
    }
  }

  async function toggleImages(on: boolean) {
    setImages(on);
    setProbeError(null);
    if (!on) return;
    const seq = ++probeSeq.current;
    setProbing(true);
    try {
      const n = await probeMaxImageCount({ domain: store.domain, token: store.token, filter: searchText });
      if (mounted.current && seq === probeSeq.current) setImageCount(clampImageCount(n));
    } catch (e) {
      console.warn("Image probe failed; leaving image count manual:", e);
      if (mounted.current && seq === probeSeq.current) {
        setProbeError(errorText(e));
        setImageCount((c) => (c > 0 ? c : 1));
      }
    } finally {
      if (mounted.current && seq === probeSeq.current) setProbing(false);
    }
  }

  function startExport() {
    return start(() => {
      const keys = effectiveKeys(
        selected,
        imageColumns.map((c) => c.key),
      );
      const built = buildProductsBulkQuery(keys, knownColumns, searchText, includeVariants);
      console.log("[ExportPage] startBulkExport", {
        includeVariants,
        variantsRequired,
        selected,
        effectiveKeys: keys,
        columns: built.columns,
        query: built.shopifyQuery,
      });
      return startBulkExport({
        domain: store.domain,
        token: store.token,
        shopifyQuery: built.shopifyQuery,
        columns: built.columns,
        includeVariants,
        includeRowHash: rowHash,
      });
    });
  }

  const topLevelEmpty = filter.rules.length === 0;

  return (
    <Page title="Export products" description="Build a filter query, dry-run to estimate output, then download catalog to CSV.">
      <div className="flex flex-col gap-4">
        <SavedQueries
          storeId={store.id}
          currentQuery={filter}
          currentColumns={selected}
          onLoad={(query, columns) => {
            setFilter(query);
            setSelected([...columns]);
          }}
        />

        <Card>
          <CardHeader className="grid-cols-[1fr_auto] gap-x-6">
            <div className="grid gap-1">
              <CardTitle>Filter &amp; export columns</CardTitle>
              <CardDescription>Refine your filter query and choose which fields to export.</CardDescription>
            </div>
            <div className="row-span-2 flex flex-col items-end gap-2">
              <ColumnPicker value={selected} onChange={setSelected} extraColumns={[...productMfColumns, ...variantMfColumns]} />
              <OptionLine
                active={variantsRequired}
                tooltip={
                  variantsRequired
                    ? "Auto-enabled because you selected variant-only fields (SKU, options, etc.)"
                    : "Emit one CSV row per variant. Product fields repeat across all variants of the same product."
                }
              >
                <label className="flex items-center gap-2">
                  <Checkbox
                    checked={includeVariants}
                    disabled={variantsRequired}
                    onCheckedChange={(c) => setVariantsTicked(c === true)}
                    data-testid="include-variants"
                  />
                  <span className="font-medium">Include variants</span>
                  <span className="text-muted-foreground">{variantsRequired ? "(auto)" : "(one row per variant)"}</span>
                </label>
              </OptionLine>
              <div className="flex items-center gap-2 text-xs text-muted-foreground">
                <label className="flex items-center gap-2">
                  <Checkbox checked={rowHash} onCheckedChange={(c) => setRowHash(c === true)} data-testid="include-row-hash" />
                  <span className={"font-medium " + (rowHash ? "text-foreground" : "")}>Include row hash</span>
                  <span>(skip unchanged rows on re-import)</span>
                </label>
              </div>
              <OptionLine
                active={images}
                tooltip="Export indexed image columns (image{K}Src / image{K}Alt). Set how many image slots to round-trip; width/height are read-only Shopify intrinsics and aren't exported."
              >
                <label className="flex items-center gap-2">
                  <Checkbox checked={images} onCheckedChange={(c) => void toggleImages(c === true)} data-testid="include-images" />
                  <span className="font-medium">Include images</span>
                </label>
                <Input
                  type="number"
                  min={0}
                  max={250}
                  aria-label="Image slots"
                  data-testid="image-count"
                  value={String(imageCount)}
                  disabled={!images || probing}
                  onClick={(e) => e.stopPropagation()}
                  onChange={(e) => {
                    const n = Number.parseInt(e.target.value, 10);
                    setImageCount(clampImageCount(Number.isNaN(n) ? 0 : n));
                  }}
                  className="h-6 w-14 px-1.5 text-xs tabular-nums"
                />
                {probing ? (
                  <span className="flex items-center gap-1">
                    <Spinner className="size-3" />
                    probing…
                  </span>
                ) : probeError !== null ? (
                  <Tooltip content={"Image probe failed: " + probeError}>
                    <span className="flex items-center gap-1 text-destructive">
                      <AlertCircleIcon className="size-3" />
                      probe failed — set manually
                    </span>
                  </Tooltip>
                ) : (
                  <span className="text-muted-foreground">(image slots)</span>
                )}
              </OptionLine>
            </div>
          </CardHeader>

          <CardContent className="grid gap-3">
            {definitionsLoading && (
              <div className="flex items-center gap-2 text-xs text-muted-foreground">
                <Spinner className="size-3.5" />
                Loading metafields…
              </div>
            )}
            <DefinitionsFailure testId="product-definitions-error" what="metafields" query={productDefs} awaiting={productAwaiting} />
            <DefinitionsFailure
              testId="variant-definitions-error"
              what="variant metafields"
              query={variantDefs}
              awaiting={variantAwaiting}
            />
            <FilterBuilder fields={filterFields} query={filter} onQueryChange={setFilter} />
            <SearchQueryText text={searchText} />
          </CardContent>

          <CardFooter className="flex-wrap">
            <span className="text-xs font-medium">Dry-run sample</span>
            <Input
              aria-label="Dry-run sample"
              data-testid="sample-size"
              value={sampleSize}
              onChange={(e) => setSampleSize(e.target.value)}
              className="h-7 w-14 text-xs tabular-nums"
            />
            <span className="text-xs text-muted-foreground">products</span>
            <div className="ml-auto flex items-center gap-2">
              <Button variant="outline" size="sm" onClick={() => void runDryRun()} data-testid="dry-run">
                <PlayIcon />
                Dry run preview
              </Button>
              <Button size="sm" disabled={queueing || definitionsLoading || awaiting} onClick={() => void startExport()} data-testid="export">
                {queueing ? <Spinner className="size-3.5" /> : <DownloadIcon />}
                {queueing ? "Queueing…" : "Export all to CSV"}
              </Button>
            </div>
          </CardFooter>
        </Card>

        {exportError !== null && <ErrorAlert testId="export-error">{exportError}</ErrorAlert>}

        {previewStatus === "idle" || dryRun === null ? (
          <EmptyState
            icon={<GaugeIcon />}
            title={topLevelEmpty ? "Add at least one filter rule, then dry-run." : "Run a dry run to preview matching products."}
          />
        ) : dryRun.state === "pending" ? (
          <Card>
            <CardContent className="grid justify-items-center gap-1 py-8 text-xs text-muted-foreground">
              <span className="flex items-center gap-2">
                <Spinner />
                Fetching preview from Shopify…
              </span>
              {dryRun.wait !== undefined && <span data-testid="preview-wait">{`The store's requests are ${bucketWaitText(dryRun.wait)}.`}</span>}
            </CardContent>
          </Card>
        ) : dryRun.state === "failed" ? (
          <ErrorAlert testId="preview-error">{dryRun.error}</ErrorAlert>
        ) : (
          <PreviewCard
            products={dryRun.products}
            includeVariants={includeVariants}
            selected={selected}
            knownColumns={knownColumns}
            totalText={previewTotalText(dryRun.filtered, dryRun.matching, store.products)}
            onRerun={() => void runDryRun()}
          />
        )}
      </div>
    </Page>
  );
}
