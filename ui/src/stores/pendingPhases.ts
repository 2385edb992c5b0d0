// The phases of a multi-phase import still to start, kept on disk with their
// store so that closing the window loses none of them. A chain waits on the
// operation of its previous phase; the token is never written, the chain
// takes the store's own when it starts.
import { openStore } from "../shell/store";
import { readBase } from "./keptPhase";
import type { BulkJob, FollowupImportOp, ImportKind } from "./watch";
import { counted } from "../lib/numbers";

export interface PendingChain {
  domain: string;
  kind: ImportKind;
  // The operation the chain waits on, and the name of its phase.
  afterId: string;
  afterLabel: string;
  ops: FollowupImportOp[];
  // "starting" while the first of `ops` is being sent: the store may have it.
  state: "waiting" | "starting";
}

export const PENDING_FILE = "import-phases.json";
const KEY = "importPhases";

const isText = (v: unknown): v is string => typeof v === "string";

function readOp(v: unknown): FollowupImportOp | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.mutation) || !isText(o.jsonl) || !isText(o.label)) return null;
  const op: FollowupImportOp = { mutation: o.mutation, jsonl: o.jsonl, label: o.label };
  if (Array.isArray(o.lineSources)) op.lineSources = o.lineSources as FollowupImportOp["lineSources"];
  // Kept before the store's cells were kept with a phase: it stays without.
  if (o.base !== undefined) {
    const base = readBase(o.base);
    if (!base) return null;
    op.base = base;
  }
  return op;
}

// One record as read back; null when any part of it is not as written.
export function readChain(v: unknown): PendingChain | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.domain) || o.domain === "" || !isText(o.afterId) || o.afterId === "" || !isText(o.afterLabel)) return null;
  if (o.kind !== "products_import" && o.kind !== "collections_import") return null;
  if (o.state !== "waiting" && o.state !== "starting") return null;
  if (!Array.isArray(o.ops) || o.ops.length === 0) return null;
  const ops = o.ops.map(readOp);
  if (ops.some((op) => op === null)) return null;
  return { domain: o.domain, kind: o.kind, afterId: o.afterId, afterLabel: o.afterLabel, ops: ops as FollowupImportOp[], state: o.state };
}

// Every readable chain of the file; a damaged one is left out with a log line.
export async function loadPendingChains(): Promise<PendingChain[]> {
  try {
    const saved = await (await openStore(PENDING_FILE)).get<unknown>(KEY);
    if (saved === undefined) return [];
    if (!Array.isArray(saved)) {
      console.warn("[pendingPhases] the saved import phases are not a list; ignored");
      return [];
    }
    const out: PendingChain[] = [];
    for (const [i, v] of saved.entries()) {
      const chain = readChain(v);
      if (chain) out.push(chain);
      else console.warn(`[pendingPhases] saved import phase record ${i + 1} is damaged; ignored`);
    }
    return out;
  } catch (e) {
    console.error("[pendingPhases] could not read the saved import phases:", e);
    return [];
  }
}

let writes: Promise<unknown> = Promise.resolve();

// Writes the whole list; writes follow one another in the order asked, so
// the file always ends with the latest list. Resolves false on a failure.
export function savePendingChains(chains: PendingChain[]): Promise<boolean> {
  const list = chains.map((c) => ({ ...c, ops: c.ops.map((op) => ({ ...op })) }));
  const done = writes.then(async () => {
    try {
      const store = await openStore(PENDING_FILE);
      if (list.length === 0) await store.delete(KEY);
      else await store.set(KEY, list);
      await store.save();
      return true;
    } catch (e) {
      console.error("[pendingPhases] could not save the import phases:", e);
      return false;
    }
  });
  writes = done;
  return done;
}

export const joinedLabels = (labels: string[]) =>
  labels.length <= 1 ? (labels[0] ?? "") : `${labels.slice(0, -1).join(", ")} and ${labels[labels.length - 1]}`;

// What a chain left from an earlier run says, given the status its previous
// operation has in the store's list now (undefined when it is not listed,
// null while the list has not been read) and, for a phase that was being
// sent, what the list shows became of it (startFate).
export interface PendingView {
  text: string;
  canStart: boolean;
}

export function pendingView(chain: PendingChain, afterStatus: string | undefined | null, fate: BulkJob | "absent" | null = null): PendingView {
  const labels = joinedLabels(chain.ops.map((o) => o.label));
  const one = chain.ops.length === 1;
  const verb = one ? "was" : "were";
  const head = `${labels} ${verb} not started: `;
  if (chain.ops.some((op) => !op.base))
    return {
      text: `${labels} ${verb} kept by an earlier version, without the store's values ${one ? "it was" : "they were"} planned on, so ${one ? "it" : "they"} cannot be checked against what the store changed since. Discard ${one ? "it" : "them"} and import the file again.`,
      canStart: false,
    };
  if (chain.state === "starting") {
    const first = chain.ops[0].label;
    if (fate === "absent")
      return {
        text: `${first} may have started: the window closed while it was being sent. History shows that it did not reach the store.`,
        canStart: afterStatus === "Completed",
      };
    if (fate !== null) {
      const rest = chain.ops.slice(1).map((o) => o.label);
      return {
        text:
          `${first} reached the store as ${fate.name} while the window closed` +
          (rest.length === 0 ? "." : `; ${joinedLabels(rest)} ${rest.length === 1 ? "was" : "were"} not started.`),
        canStart: rest.length > 0,
      };
    }
    return {
      text: `${first} may have started: the window closed while it was being sent. Check History before starting it again.`,
      canStart: false,
    };
  }
  if (afterStatus === "Failed" || afterStatus === "Cancelled" || afterStatus === "Expired")
    return { text: `${head}${chain.afterLabel} ${afterStatus.toLowerCase()}.`, canStart: false };
  if (afterStatus === undefined)
    return { text: `${head}the window closed before ${chain.afterLabel} finished, and the store no longer lists it.`, canStart: false };
  return { text: `${head}the window closed before ${chain.afterLabel} finished`, canStart: afterStatus !== null };
}

// The question before the window closes while phases wait; null when none do.
export function closeQuestion(waiting: number): string | null {
  if (waiting === 0) return null;
  if (waiting === 1) return "1 import phase has not started yet. It will be offered again when you open the program.";
  return `${counted(waiting, "import phase")} have not started yet. They will be offered again when you open the program.`;
}
