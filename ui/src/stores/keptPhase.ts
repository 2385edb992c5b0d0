// A phase kept for later carries the store's cells of what each of its
// lines writes, as they were when it was planned. Before it starts in a
// later run the store is read again: a line whose cells the store changed
// since is held back and named, the rest start.
import {
  phaseStoreCells,
  readLiveCollections,
  readLiveProducts,
  type LineCells,
  type LiveCollections,
  type LiveProduct,
  type LiveProductRequest,
} from "../generated/commands";
import { readWithProgress, type Reading } from "../importing/storeReads";
import type { FollowupImportOp } from "./watch";

export interface StoreBase {
  kind: "products" | "collections";
  // What the store check reads the cells in.
  columns: string[];
  lines: LineCells[];
}

const isText = (v: unknown): v is string => typeof v === "string";

function readCell(v: unknown): LineCells["cells"][number] | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.owner) || !isText(o.column) || !(o.value === null || isText(o.value))) return null;
  return { owner: o.owner, column: o.column, value: o.value };
}

function readLine(v: unknown): LineCells | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.target) || !isText(o.label) || typeof o.variants !== "boolean" || !Array.isArray(o.cells)) return null;
  if (o.unknown !== undefined && !isText(o.unknown)) return null;
  const cells = o.cells.map(readCell);
  if (cells.some((c) => c === null)) return null;
  const line: LineCells = { target: o.target, label: o.label, variants: o.variants, cells: cells as LineCells["cells"] };
  if (isText(o.unknown)) line.unknown = o.unknown;
  return line;
}

// A base as read back from disk; null when any part of it is not as written.
export function readBase(v: unknown): StoreBase | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (o.kind !== "products" && o.kind !== "collections") return null;
  if (!Array.isArray(o.columns) || !o.columns.every(isText) || !Array.isArray(o.lines)) return null;
  const lines = o.lines.map(readLine);
  if (lines.some((l) => l === null)) return null;
  return { kind: o.kind, columns: o.columns, lines: lines as LineCells[] };
}

export const jsonlLines = (jsonl: string) => jsonl.split("\n").filter((l) => l !== "");

// The plan's store, as the page read it before the plan: what a phase's base is taken from.
export type PlanStore =
  | { kind: "products"; columns: string[]; products: LiveProduct[] }
  | { kind: "collections"; columns: string[]; collections: LiveCollections };

// The base of one phase from the plan's store. A products file read without
// its columns has its products read now, before anything is sent.
export async function baseOf(op: FollowupImportOp, plan: PlanStore, store: { domain: string; token: string }): Promise<StoreBase> {
  const ask = (products: LiveProduct[] | null) =>
    phaseStoreCells({
      kind: plan.kind,
      jsonl: op.jsonl,
      columns: plan.columns,
      products,
      collections: plan.kind === "collections" ? plan.collections : null,
    });
  if (plan.kind === "collections") return { kind: plan.kind, columns: plan.columns, lines: (await ask(null)).lines };
  let cells = await ask(plan.products);
  if (cells.unread.length > 0) {
    const read = await readLiveProducts({ domain: store.domain, token: store.token, products: cells.unread, columns: plan.columns });
    const ids = new Set(read.map((p) => p.id));
    cells = await ask([...plan.products.filter((p) => !ids.has(p.id)), ...read]);
  }
  return { kind: plan.kind, columns: plan.columns, lines: cells.lines };
}

const nowText = (v: string | null) => (v === null ? "no longer in the store" : `${JSON.stringify(v)} in the store now`);

// What a line's cells say now beside what they said when it was planned:
// the changed cells, each once.
function changes(then: LineCells, now: LineCells | undefined): string[] | null {
  if (then.unknown !== undefined) return [`it cannot be checked (${then.unknown})`];
  if (then.cells.some((c) => c.value === null)) return ["the store's cells it writes were not known when it was planned"];
  const current = new Map((now?.cells ?? []).map((c) => [`${c.owner}\n${c.column}`, c.value]));
  const seen = new Set<string>();
  const out: string[] = [];
  for (const c of then.cells) {
    const value = current.has(`${c.owner}\n${c.column}`) ? (current.get(`${c.owner}\n${c.column}`) ?? null) : null;
    if (value === c.value) continue;
    const text = `${c.column}: ${JSON.stringify(c.value)} when planned, ${nowText(value)}`;
    if (seen.has(text)) continue;
    seen.add(text);
    out.push(text);
  }
  return out.length > 0 ? out : null;
}

export interface Checked {
  // The lines that may start (none: nothing of the phase is sent).
  op: FollowupImportOp | null;
  // One text per line held back, naming its product or collection.
  held: string[];
}

const noun = (kind: StoreBase["kind"]) => (kind === "products" ? "product" : "collection");

// Compares a phase's base with the store's cells now, line by line.
export function checkedAgainst(op: FollowupImportOp, base: StoreBase, now: LineCells[]): Checked {
  const lines = jsonlLines(op.jsonl);
  const keep: string[] = [];
  const sources: NonNullable<FollowupImportOp["lineSources"]> = [];
  const held: string[] = [];
  lines.forEach((line, i) => {
    const then = base.lines[i];
    const changed = then ? changes(then, now[i]) : ["it cannot be checked (its base is missing)"];
    if (changed === null) {
      keep.push(line);
      const source = op.lineSources?.[i];
      if (source) sources.push(source);
      return;
    }
    held.push(`${noun(base.kind)} ${JSON.stringify(then?.label ?? `line ${i + 1}`)}: ${changed.join("; ")}`);
  });
  if (keep.length === 0) return { op: null, held };
  const checked: FollowupImportOp = { mutation: op.mutation, jsonl: keep.join("\n"), label: op.label };
  if (op.lineSources) checked.lineSources = sources;
  return { op: checked, held };
}

// Reads the store's cells of what the phase writes, as the store checks
// read them before a plan, and compares them with its base.
export async function checkKeptPhase(
  store: { domain: string; token: string },
  op: FollowupImportOp,
  base: StoreBase,
  show: (r: Reading) => void,
): Promise<Checked> {
  const { domain, token } = store;
  const targets = new Map<string, boolean>();
  for (const l of base.lines) if (l.target !== "") targets.set(l.target, (targets.get(l.target) ?? false) || l.variants);
  let now: LineCells[];
  if (base.kind === "products") {
    const products: LiveProductRequest[] = [...targets].map(([id, variants]) => ({ id, variants, variantsCount: null }));
    const live =
      products.length > 0
        ? await readWithProgress("products", products.length, (progressId) =>
            readLiveProducts({ domain, token, products, columns: base.columns, progressId }),
          show)
        : [];
    now = (await phaseStoreCells({ kind: "products", jsonl: op.jsonl, columns: base.columns, products: live, collections: null })).lines;
  } else {
    const collections = [...targets.keys()].map((id) => ({ id, handle: null, members: null }));
    const live =
      collections.length > 0
        ? await readWithProgress("collections", collections.length, (progressId) =>
            readLiveCollections({ domain, token, columns: base.columns, collections, progressId }),
          show)
        : { columns: base.columns, collections: [] };
    now = (await phaseStoreCells({ kind: "collections", jsonl: op.jsonl, columns: base.columns, products: null, collections: live })).lines;
  }
  return checkedAgainst(op, base, now);
}
