// The page's side of its worker: a chosen file read and parsed there, its
// rows handed over a batch at a time (each batch a task of its own, so the
// page paints between them), and the JSON of large calls written and read
// there. A value the worker keeps a copy of (a file's rows, a kept answer)
// is marked and frozen: passed to a call as it is, the worker writes its
// copy, and the page's thread never writes or reads that text.
// Without workers (the tests' jsdom) the same code runs on the page's thread.
import { createCore } from "./core";
import type { ArgValue, CsvRead, HeldId, Reply, Request } from "./protocol";

export type CsvFileRead = { ok: true; csv: CsvRead; file: HeldId } | { ok: false; error: string };

type Asking = Exclude<Request, { kind: "drop" }>;

interface Waiting {
  request: Asking;
  resolve: (reply: Reply) => void;
  progress?: (fraction: number) => void;
  rows?: string[][];
}

interface Port {
  post(request: Request): void;
}

const HELD = Symbol("kept by the page's worker");

export function heldIdOf(value: unknown): HeldId | undefined {
  return value !== null && typeof value === "object" ? (value as { [HELD]?: HeldId })[HELD] : undefined;
}

export class OffThread {
  private port: Port;
  private nextId = 1;
  private waiting = new Map<number, Waiting>();
  private heard = false;
  private forget = new FinalizationRegistry<HeldId>((held) => this.port.post({ kind: "drop", held }));

  constructor(worker: () => Worker | null = startWorker) {
    const started = worker();
    if (!started) {
      this.port = this.inThread();
      return;
    }
    started.onmessage = (e: MessageEvent<Reply>) => {
      this.heard = true;
      this.receive(e.data);
    };
    // A worker that never started (its script refused): the same work on this thread.
    started.onerror = (e) => {
      if (this.heard) return;
      e.preventDefault();
      console.error("[offthread] the worker did not start; reading on the page's thread:", e.message);
      started.terminate();
      this.port = this.inThread();
      for (const w of this.waiting.values()) this.port.post(w.request);
    };
    this.port = { post: (request) => started.postMessage(request) };
  }

  // Reads and parses `file`; its rows stay in the worker until `rowsOf`.
  async readCsv(file: Blob, progress?: (fraction: number) => void): Promise<CsvFileRead> {
    const id = this.nextId++;
    const reply = await this.ask({ kind: "read", id, file }, progress);
    if (reply.kind !== "read") throw new Error(failure(reply));
    return reply.ok ? { ok: true, csv: reply.csv, file: id } : { ok: false, error: reply.error };
  }

  // The held file's rows, marked as held; a file not asked for is dropped.
  async rowsOf(file: HeldId): Promise<string[][]> {
    const reply = await this.ask({ kind: "rows", id: this.nextId++, file });
    if (reply.kind !== "rows") throw new Error(failure(reply));
    return this.hold(reply.rows, file);
  }

  drop(held: HeldId) {
    this.port.post({ kind: "drop", held });
  }

  // The JSON text of a call's arguments, held values written by the worker.
  async encode(args: Record<string, unknown>): Promise<string> {
    const values: [string, ArgValue][] = Object.entries(args).map(([key, value]) => {
      const held = heldIdOf(value);
      return [key, held !== undefined ? { held } : { plain: value }];
    });
    const reply = await this.ask({ kind: "encode", id: this.nextId++, args: values });
    if (reply.kind !== "encoded") throw new Error(failure(reply));
    if (!reply.ok) throw reply.error;
    return reply.text;
  }

  // A call's answer from its wire text; `keep`: the value is held, to be
  // passed on to a later call without its text passing through this thread.
  async decode(wire: string, keep: boolean): Promise<{ ok: boolean; value: unknown }> {
    const id = this.nextId++;
    const reply = await this.ask({ kind: "decode", id, wire, keep });
    if (reply.kind !== "decoded") throw failure(reply);
    return { ok: reply.ok, value: reply.held ? this.hold(reply.value as object, id) : reply.value };
  }

  private hold<T extends object>(value: T, id: HeldId): T {
    Object.defineProperty(value, HELD, { value: id });
    // The worker's copy must stay what this one is.
    Object.freeze(value);
    this.forget.register(value, id);
    return value;
  }

  private ask(request: Asking, progress?: (fraction: number) => void): Promise<Reply> {
    return new Promise((resolve) => {
      this.waiting.set(request.id, { request, resolve, progress });
      this.port.post(request);
    });
  }

  private receive(reply: Reply) {
    const w = this.waiting.get(reply.id);
    if (!w) return;
    if (reply.kind === "progress") return w.progress?.(reply.total > 0 ? reply.done / reply.total : 0);
    if (reply.kind === "rows") {
      const rows = (w.rows ??= []);
      for (const row of reply.rows) rows.push(row);
      if (!reply.last) return;
      reply = { ...reply, rows };
    }
    this.waiting.delete(reply.id);
    w.resolve(reply);
  }

  // The worker's code on this thread, its messages copied as a worker's are.
  private inThread(): Port {
    const core = createCore((reply) => queueMicrotask(() => this.receive(structuredClone(reply))));
    return {
      post: (request) => {
        const copy = request.kind === "read" ? { ...request } : structuredClone(request);
        queueMicrotask(() => void core(copy));
      },
    };
  }
}

function failure(reply: Reply): string {
  return reply.kind === "failed" ? reply.error : `unexpected answer ${reply.kind} from the page's worker`;
}

function startWorker(): Worker | null {
  if (typeof Worker !== "function") return null;
  try {
    return new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "quillnest files" });
  } catch (e) {
    console.error("[offthread] no worker; reading on the page's thread:", e);
    return null;
  }
}

let shared: OffThread | null = null;

// The page's one worker, started at its first use.
export function offThread(): OffThread {
  return (shared ??= new OffThread());
}
