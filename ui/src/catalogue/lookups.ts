// The store lookups that the export and import pages share: metafield
// definitions and the live metaobject labels (cached per store domain, one
// read at a time), and the token's scopes.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import {
  fetchMetaobjects,
  getAccessScopes,
  getCollectionMetafieldDefinitions,
  getProductMetafieldDefinitions,
  getVariantMetafieldDefinitions,
  listMetaobjectDefinitions,
  type MetafieldDefinition,
  type MetaobjectLabelRow,
} from "../generated/commands";
import { errorText } from "../shell/invoke";

type Fetch = (args: { domain: string; token: string }) => Promise<MetafieldDefinition[]>;

function useDefinitions(name: string, fetch: Fetch, domain: string | undefined, token: string | undefined) {
  const d = domain ?? "";
  const t = token ?? "";
  // The token is not part of the key: a reconnected store reuses its lists.
  return useQuery({
    queryKey: [name, d],
    queryFn: () => fetch({ domain: d, token: t }),
    enabled: d !== "" && t !== "",
  });
}

export const useProductMetafieldDefinitions = (domain?: string, token?: string) =>
  useDefinitions("product-metafield-definitions", getProductMetafieldDefinitions, domain, token);
export const useVariantMetafieldDefinitions = (domain?: string, token?: string) =>
  useDefinitions("variant-metafield-definitions", getVariantMetafieldDefinitions, domain, token);
export const useCollectionMetafieldDefinitions = (domain?: string, token?: string) =>
  useDefinitions("collection-metafield-definitions", getCollectionMetafieldDefinitions, domain, token);

// Read afresh on every use, outside the cache.
export function readAccessScopes(domain: string, token: string): Promise<string[]> {
  return getAccessScopes({ domain, token });
}

// Every metaobject of every definition, type by type; a type that cannot be
// fetched is left out with a warning.
export async function loadMetaobjectLabels(domain: string, token: string): Promise<MetaobjectLabelRow[]> {
  const defs = await listMetaobjectDefinitions({ domain, token });
  const labels: MetaobjectLabelRow[] = [];
  for (const def of defs) {
    try {
      const rows = await fetchMetaobjects({ domain, token, typeName: def.type });
      for (const m of rows) labels.push({ gid: m.id, displayName: m.displayName, handle: m.handle });
    } catch (e) {
      console.warn("[metaobjectCache] live fetch failed for type " + def.type + "; skipping", e);
    }
  }
  return labels;
}

export interface StoreLabels {
  labels: MetaobjectLabelRow[];
  loading: boolean;
  error: string | null;
  lacksReadMetaobjects: boolean;
  lacksWriteProducts: boolean;
}

const NO_LABELS: MetaobjectLabelRow[] = [];

// One read of a store's labels at a time, shared by every page that asks and
// kept with the query cache; a failed read is said, not asked again at once.
export const metaobjectLabelsQuery = (domain: string, token: string) => ({
  queryKey: ["metaobject-labels", domain],
  queryFn: () => loadMetaobjectLabels(domain, token),
  enabled: domain !== "" && token !== "",
  retry: false,
});

// The labels and scope flags of the current store for an import page. The
// labels of another store are never shown for this one, and the scope
// answers of an older run are dropped.
export function useStoreLabels(storeId: string | undefined, domain: string | undefined, token: string | undefined): StoreLabels {
  const labels = useQuery(metaobjectLabelsQuery(domain ?? "", token ?? ""));
  const [scopes, setScopes] = useState({ lacksReadMetaobjects: false, lacksWriteProducts: false });
  useEffect(() => {
    if (!domain || !token) return;
    let live = true;
    readAccessScopes(domain, token).then(
      (granted) => {
        if (live)
          setScopes({ lacksReadMetaobjects: !granted.includes("read_metaobjects"), lacksWriteProducts: !granted.includes("write_products") });
      },
      // The page shows no warning without an answer.
      () => {},
    );
    return () => {
      live = false;
    };
  }, [storeId, domain, token]);
  return {
    labels: labels.data ?? NO_LABELS,
    loading: labels.isLoading,
    error: labels.error ? errorText(labels.error) : null,
    ...scopes,
  };
}
