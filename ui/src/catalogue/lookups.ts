// The store lookups that the export and import pages share: metafield
// definitions (cached per store domain), the token's scopes and the live
// metaobject labels.
import { useEffect, useRef, useState } from "react";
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

// The labels and scope flags of the current store for an import page. The
// labels of another store are cleared as soon as the store changes, and the
// answers of an older run are dropped.
export function useStoreLabels(storeId: string | undefined, domain: string | undefined, token: string | undefined): StoreLabels {
  const [state, setState] = useState<StoreLabels>({
    labels: [],
    loading: false,
    error: null,
    lacksReadMetaobjects: false,
    lacksWriteProducts: false,
  });
  const shownStore = useRef(storeId);
  useEffect(() => {
    const switched = shownStore.current !== storeId;
    shownStore.current = storeId;
    if (switched) setState((s) => ({ ...s, labels: [] }));
    if (!domain || !token) return;
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    (async () => {
      try {
        const scopes = await readAccessScopes(domain, token);
        if (live)
          setState((s) => ({
            ...s,
            lacksReadMetaobjects: !scopes.includes("read_metaobjects"),
            lacksWriteProducts: !scopes.includes("write_products"),
          }));
      } catch {
        // The page shows no warning without an answer.
      }
      try {
        const labels = await loadMetaobjectLabels(domain, token);
        if (live) setState((s) => ({ ...s, labels }));
      } catch (e) {
        if (live) setState((s) => ({ ...s, error: errorText(e) }));
      } finally {
        if (live) setState((s) => ({ ...s, loading: false }));
      }
    })();
    return () => {
      live = false;
    };
  }, [storeId, domain, token]);
  return state;
}
