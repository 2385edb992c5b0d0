// The passes over a chosen file's rows that the import pages need before a
// plan: the id cells the kept exports are searched by, and what the store is
// asked. They run where the rows are kept (the page's worker), so the page's
// thread never walks the whole file; each answers its value and a count
// (its length, or how many id cells are not empty).
import type { HandleResolution, LiveCollections } from "../generated/commands";
import { collectCategoryNames, collectLiveProductRequests, collectOrphanVariantDeletes, collectProductHandles } from "../import/rowCollectors";
import {
  collectGoneHandleRequests,
  collectLiveCollectionRequests,
  collectProductGids,
  collectProductHandles as collectMemberHandles,
  creatingRows,
} from "../collections/collectionsPlan";

type Rows = readonly (readonly string[])[];

// The typed-row columns end the header: TYPE, ORDER, id[, HASH], COMMAND.
export function idsOf(headers: readonly string[], rows: Rows): string[] {
  const id = headers.lastIndexOf("id");
  if (id < 0) return [];
  return rows.map((r) => (r[id] ?? "").trim());
}

const listed = <T>(value: T[]) => ({ value, count: value.length });

export const FILE_PASSES = {
  ids: (headers: readonly string[], rows: Rows) => {
    const value = idsOf(headers, rows);
    return { value, count: value.reduce((n, id) => (id !== "" ? n + 1 : n), 0) };
  },
  categoryNames: (headers: readonly string[], rows: Rows) => listed(collectCategoryNames(headers, rows as string[][])),
  orphanVariantDeletes: (headers: readonly string[], rows: Rows) => listed(collectOrphanVariantDeletes(headers, rows as string[][])),
  // Without `gone`: the product rows without a Product gid. With it: the
  // rows whose gid the store lacks, less the handles already `known`.
  productHandles: (headers: readonly string[], rows: Rows, args: { gone?: string[]; known?: string[] } = {}) => {
    if (args.gone === undefined) return listed(collectProductHandles(headers, rows as string[][]));
    const gone = new Set(args.gone);
    const known = new Set(args.known ?? []);
    return listed(collectProductHandles(headers, rows as string[][], (id) => gone.has(id)).filter((h) => !known.has(h)));
  },
  // The products to read, less those in `skip`.
  liveProductRequests: (headers: readonly string[], rows: Rows, args: { handleProducts: HandleResolution[]; gone?: string[]; skip?: string[] }) => {
    const skip = new Set(args.skip ?? []);
    const asked = collectLiveProductRequests(headers, rows as string[][], args.handleProducts, new Set(args.gone ?? []));
    return listed(skip.size > 0 ? asked.filter((p) => !skip.has(p.id)) : asked);
  },
  // The products asked for whose ids the store's answer did not hold.
  goneProducts: (headers: readonly string[], rows: Rows, args: { handleProducts: HandleResolution[]; found: string[] }) => {
    const found = new Set(args.found);
    const asked = collectLiveProductRequests(headers, rows as string[][], args.handleProducts);
    return listed([...new Set(asked.map((p) => p.id).filter((id) => !found.has(id)))]);
  },
  liveCollectionRequests: (headers: readonly string[], rows: Rows) => listed(collectLiveCollectionRequests(headers, rows as string[][])),
  goneCollectionRequests: (headers: readonly string[], rows: Rows, args: { live: LiveCollections }) =>
    listed(collectGoneHandleRequests(headers, rows as string[][], args.live)),
  // The members named by the rows that create a collection: handles to resolve, gids to check.
  memberHandles: (headers: readonly string[], rows: Rows, args: { live: LiveCollections }) =>
    listed(collectMemberHandles(headers, creatingRows(headers, rows as string[][], args.live))),
  memberGids: (headers: readonly string[], rows: Rows, args: { live: LiveCollections }) =>
    listed(collectProductGids(headers, creatingRows(headers, rows as string[][], args.live))),
};

export type FilePasses = typeof FILE_PASSES;
export type PassName = keyof FilePasses;
export type PassArgs<N extends PassName> = Parameters<FilePasses[N]>[2];
export type PassValue<N extends PassName> = ReturnType<FilePasses[N]>["value"];

// A file's rows as the pages ask them: each pass's value and count. `keep`:
// the value stays where the rows are, and what comes back is a stand-in to
// pass to a call as it is (its text written there).
export interface FileRows {
  run<N extends PassName>(name: N, args: PassArgs<N>, keep?: boolean): Promise<{ value: PassValue<N>; count: number }>;
}

export function runPass(name: string, headers: readonly string[], rows: Rows, args: unknown): { value: unknown; count: number } {
  const pass = (FILE_PASSES as Record<string, (h: readonly string[], r: Rows, a: unknown) => { value: unknown; count: number }>)[name];
  if (!pass) throw new Error(`no pass ${name} over a file's rows`);
  return pass(headers, rows, args);
}
