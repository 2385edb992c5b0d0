// The page's one road to the backend: the shell's command bridge. Calls that
// carry a file's rows, or whose answers are large (the planners, the store
// reads before a plan), have their JSON written and read by the page's
// worker: the bridge then only carries texts to and from the page's thread.
import { heldIdOf, offThread } from "../offthread/client";

type Bridge = {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  // The same call with its arguments as JSON text; resolves with the answer
  // as the bridge gives it: "1" or "0", then the JSON text of the value.
  invokeText?: (cmd: string, argsText: string) => Promise<string>;
};

declare global {
  interface Window {
    __QUILLNEST__?: Bridge;
  }
}

export { errorText } from "../lib/errorText";

// Answers read by the worker; those kept there stay the worker's to write
// when the page passes them on to the planner.
const LARGE_ANSWERS = new Set([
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
  if (!holds && !LARGE_ANSWERS.has(cmd)) return bridge.invoke(cmd, args) as Promise<T>;
  return invokeOffThread(bridge, cmd, args, holds) as Promise<T>;
}

async function invokeOffThread(bridge: Bridge, cmd: string, args: Record<string, unknown>, holds: boolean) {
  const worker = offThread();
  const text = holds ? await worker.encode(args) : JSON.stringify(args);
  // A bridge without texts (a test's) gets the arguments as values; its
  // rejection stays the value it was.
  const wire = bridge.invokeText
    ? await bridge.invokeText(cmd, text)
    : "1" + (JSON.stringify(await bridge.invoke(cmd, JSON.parse(text))) ?? "null");
  const { ok, value } = await worker.decode(wire, PASSED_ON.has(cmd));
  if (!ok) throw value;
  return value;
}
