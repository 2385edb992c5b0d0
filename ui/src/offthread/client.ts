// The page's side of its worker: a chosen file read and parsed there, its
// rows handed over packed and unpacked here a slice at a time (the page
// paints between slices), and the JSON of large calls written and read
// there, their large arrays handed over in batches. A value the worker keeps a copy of (a file's rows, a kept answer)
// is marked and frozen: passed to a call as it is, the worker writes its
// copy, and the page's thread never writes or reads that text.
// Without workers (the tests' jsdom) the same code runs on the page's thread.
import { createCore } from "./core";
import { mergeBatch, unpacker } from "./pack";
import { FramePace } from "./pace";
import type { ArgValue, CsvRead, HeldId, Reply, Request } from "./protocol";

export type CsvFileRead = { ok: true; csv: CsvRead; file: HeldId } | { ok: false; error: string };

type Asking = Exclude<Request, { kind: "drop" } | { kind: "piece" } | { kind: "more" }>;

// A text that comes in parts: each from next(), then null.
export interface Parts {
  next(): Promise<string | null>;
}

interface Waiting {
  request: Asking;
  resolve: (reply: Reply) => void;
  progress?: (fraction: number) => void;
  part?: (text: string) => void;
  // A decoded value whose batches are still coming, and how many.
  decoded?: Extract<Reply, { kind: "decoded" }>;
  left?: number;
}

// The page's thread works on at most this long before it lets a frame through.
const SLICE_MS = 8;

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

  private pace = new FramePace();
  private pause: () => Promise<void>;

  // `pause` comes between two steps of work on the page's thread; by
  // default a frame is let through there when one is due.
  constructor(worker: () => Worker | null = startWorker, pause?: () => Promise<void>) {
    this.pause = pause ?? (() => this.pace.step());
    const started = worker();
    if (!started) {
      this.port = this.inThread();
      return;
    }
    // What went before the worker was heard from, for the page's thread to do if it never is.
    const early: Request[] = [];
    started.onmessage = (e: MessageEvent<Reply>) => {
      this.heard = true;
      early.length = 0;
      this.receive(e.data);
    };
    // A worker that never started (its script refused): the same work on this thread.
    started.onerror = (e) => {
      if (this.heard) return;
      e.preventDefault();
      console.error("[offthread] the worker did not start; reading on the page's thread:", e.message);
      started.terminate();
      this.port = this.inThread();
      for (const request of early.splice(0)) this.port.post(request);
    };
    this.port = {
      post: (request) => {
        if (!this.heard) early.push(request);
        started.postMessage(request);
      },
    };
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
    return this.hold(await this.unpacked(file), file);
  }
  // A stand-in for the held file's rows, passed to a call as they are: none
  // of them comes to the page.
  heldRows(file: HeldId): string[][] {
    return this.hold([], file);
  }
  // The held file's rows of these indices, in their order (those out of range left out).
  rowsAt(file: HeldId, at: number[]): Promise<string[][]> {
    return this.unpacked(file, at);
  }
  // A pass over the held file's rows; `keep`: its value stays in the
  // worker, and a stand-in comes back to pass to a call.
  async pass(file: HeldId, name: string, args: unknown, keep = false): Promise<{ value: unknown; count: number }> {
    const id = this.nextId++;
    const reply = await this.ask({ kind: "pass", id, file, name, args, keep });
    if (reply.kind !== "passed") throw new Error(failure(reply));
    return { value: reply.held ? this.hold([], id) : reply.value, count: reply.count };
  }
  private async unpacked(file: HeldId, at?: number[]): Promise<string[][]> {
    const reply = await this.ask({ kind: "rows", id: this.nextId++, file, at });
    if (reply.kind !== "rows") throw new Error(failure(reply));
    const { rows, step } = unpacker(reply);
    for (;;) {
      const until = performance.now() + SLICE_MS;
      if (step(() => performance.now() < until)) break;
      await this.pause();
    }
    return rows;
  }

  // Between two steps of a large call on the page's thread.
  step(): Promise<void> {
    return this.pause();
  }

  drop(held: HeldId) {
    this.port.post({ kind: "drop", held });
  }

  // The JSON text of a call's arguments, held values written by the worker,
  // in parts as it hands them over.
  encode(args: Record<string, unknown>): Parts {
    const values: [string, ArgValue][] = Object.entries(args).map(([key, value]) => {
      const held = heldIdOf(value);
      return [key, held !== undefined ? { held } : { plain: value }];
    });
    const queue: string[] = [];
    let end: Reply | null = null;
    let wake = () => {};
    const request: Asking = { kind: "encode", id: this.nextId++, args: values };
    this.waiting.set(request.id, {
      request,
      resolve: (reply) => {
        end = reply;
        wake();
      },
      part: (text) => {
        queue.push(text);
        wake();
      },
    });
    this.port.post(request);
    return {
      next: async () => {
        while (queue.length === 0 && end === null) await new Promise<void>((resolve) => (wake = resolve));
        if (queue.length > 0) {
          // The worker writes the next part while this one goes.
          this.port.post({ kind: "more", id: request.id });
          return queue.shift()!;
        }
        const last = end as Reply | null;
        if (last?.kind !== "encoded") throw new Error(failure(last!));
        if (!last.ok) throw last.error;
        return null;
      },
    };
  }

  // A call's answer, its pieces handed to the worker as they come; `keep`:
  // the value is held, to be passed on to a later call without its text
  // passing through this thread.
  answer(keep: boolean): { piece(text: string): void; value(): Promise<{ ok: boolean; value: unknown }>; drop(): void } {
    const id = this.nextId++;
    return {
      piece: (text) => this.port.post({ kind: "piece", id, text }),
      drop: () => this.drop(id),
      value: async () => {
        const reply = await this.ask({ kind: "decode", id, keep });
        if (reply.kind !== "decoded") throw failure(reply);
        return { ok: reply.ok, value: reply.held ? this.hold(reply.value as object, id) : reply.value };
      },
    };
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
    if (reply.kind === "part") return w.part?.(reply.text);
    const more = () => void this.pause().then(() => this.port.post({ kind: "more", id: reply.id }));
    if (reply.kind === "decoded" && reply.batches > 0) {
      w.decoded = reply;
      w.left = reply.batches;
      return more();
    }
    if (reply.kind === "batch") {
      if (!w.decoded) return;
      mergeBatch(w.decoded.value, [reply.path, reply.items]);
      if (--w.left! > 0) return more();
      reply = w.decoded;
    }
    this.waiting.delete(reply.id);
    w.resolve(reply);
  }

  // The worker's code on this thread, its messages copied as a worker's are.
  private inThread(): Port {
    const core = createCore((reply, transfer) => {
      const copy = structuredClone(reply, { transfer });
      queueMicrotask(() => this.receive(copy));
    });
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
