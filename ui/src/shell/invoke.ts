// The page's one road to the backend: the shell's command bridge. Calls that
// carry a file's rows, or whose answers are large (the planners, the store
// reads before a plan), have their JSON written and read by the page's
// worker: the bridge then only carries texts to and from the page's thread.
import { heldIdOf, offThread, type Parts } from "../offthread/client";
import { partsOf } from "../offthread/pack";

type Bridge = {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  // The same call for large texts: the arguments' JSON text in parts, each
  // from `next` (null after the last); the answer kept by the shell,
  // fetched in pieces of its wire text ("1" or "0", then the JSON text of
  // the value).
  invokeParts?: (cmd: string, next: () => Promise<string | null>) => Promise<{ call: number; pieces: number }>;
  answerPiece?: (call: number, piece: number) => Promise<string>;
};

declare global {
  interface Window {
    __QUILLNEST__?: Bridge;
  }
}

export { errorText } from "../lib/errorText";

// Calls whose arguments or answers can be megabytes: their texts go in
// parts and pieces, the answers read by the worker; those kept there stay
// the worker's to write when the page passes them on to the planner.
const LARGE_CALLS = new Set([
  "build_import_plan",
  "build_collection_import_plan",
  "build_translation_import_plan",
  "read_live_products",
  "read_live_collections",
]);
const PASSED_ON = new Set(["read_live_products", "read_live_collections"]);

export function hasShell(): boolean {
  return typeof window !== "undefined" && typeof window.__QUILLNEST__?.invoke === "function";
}

// Resolves with the command's JSON result; rejects with the error value the
// backend sent (normally its display text).
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = typeof window !== "undefined" ? window.__QUILLNEST__ : undefined;
  if (!bridge) return Promise.reject("The desktop shell is not available");
  const holds = Object.values(args).some((v) => heldIdOf(v) !== undefined);
  if (!holds && !LARGE_CALLS.has(cmd)) return bridge.invoke(cmd, args) as Promise<T>;
  return invokeOffThread(bridge, cmd, args, holds) as Promise<T>;
}

async function invokeOffThread(bridge: Bridge, cmd: string, args: Record<string, unknown>, holds: boolean) {
  const worker = offThread();
  // What came before (the file's rows, a store read's answer) gets its frame when one is due.
  if (bridge.invokeParts) await worker.step();
  const parts = holds ? worker.encode(args) : listed(partsOf(JSON.stringify(args)));
  const answer = worker.answer(PASSED_ON.has(cmd));
  if (bridge.invokeParts && bridge.answerPiece) {
    // Messages one right after another could keep the window from
    // painting: a frame is let through between two when one is due.
    const sent = await bridge.invokeParts(cmd, async () => {
      await worker.step();
      return parts.next();
    });
    try {
      for (let k = 0; k < sent.pieces; k++) {
        answer.piece(await bridge.answerPiece(sent.call, k));
        await worker.step();
      }
    } catch (e) {
      answer.drop();
      throw e;
    }
  } else {
    // A bridge without them (a test's) gets the arguments as values; its
    // rejection stays the value it was.
    let text = "";
    for (let part = await parts.next(); part !== null; part = await parts.next()) text += part;
    answer.piece("1" + (JSON.stringify(await bridge.invoke(cmd, JSON.parse(text))) ?? "null"));
  }
  const { ok, value } = await answer.value();
  if (!ok) throw value;
  return value;
}

function listed(texts: string[]): Parts {
  return { next: async () => texts.shift() ?? null };
}
