import { afterEach, describe, expect, it } from "vitest";
import { decodeCsvBytes, parseCsv, quoteRefusal, separatorRefusal } from "../lib/csv";
import { EMPTY_CSV_MESSAGE, readCsvUpload, requireIdColumn, takeCsvUpload, type HeaderRule, type ReadOutcome } from "../importing/csvFile";
import { collectCategoryNames, collectLiveProductRequests, collectOrphanVariantDeletes, collectProductHandles } from "../import/importPlan";
import {
  collectGoneHandleRequests,
  collectLiveCollectionRequests,
  collectProductGids,
  collectProductHandles as collectMemberHandles,
  creatingRows,
} from "../collections/collectionsPlan";
import type { PassName } from "../importing/filePasses";
import type { LiveCollections } from "../generated/commands";
import { csvFile } from "../importing/testCsv";
import { wellFormed } from "../lib/wellFormed";
import { invoke } from "../shell/invoke";
import { OffThread, heldIdOf } from "./client";
import { nextTask } from "./pace";
import { createCore } from "./core";
import { mergeBatch, partsOf, splitLarge } from "./pack";
import { ITEMS_PER_BATCH, type Reply, type Request } from "./protocol";

// The reader as it ran on the page's thread, all at once: what the
// worker's road must give back, row for row and text for text.
async function mainThreadRead(file: File, rule?: HeaderRule): Promise<ReadOutcome> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const refuse = (error: string): ReadOutcome => ({ ok: false, error, refused: true });
  const decoded = decodeCsvBytes(bytes);
  if (rule) {
    const other = separatorRefusal(decoded.ok ? decoded.text : new TextDecoder().decode(bytes), rule.holds);
    if (other !== null) return refuse(other);
  }
  if (!decoded.ok) return refuse(decoded.error);
  const parsed = parseCsv(decoded.text);
  const quoting = quoteRefusal(parsed);
  if (quoting !== null) return refuse(quoting);
  const { headers, rows, rowNumbers } = parsed;
  if (headers.length === 0) return refuse(EMPTY_CSV_MESSAGE);
  if (rule?.refusal !== undefined && !rule.holds(headers)) return refuse(rule.refusal);
  return { ok: true, file: { filename: file.name, size: file.size, headers, rows, rowNumbers } };
}

const utf8 = (text: string) => [...new TextEncoder().encode(text)];

// jsdom reads a Blob through its FileReader, seconds for megabytes: this
// file hands its bytes over as they are.
function fileOf(content: string | Uint8Array): File {
  const bytes = typeof content === "string" ? new TextEncoder().encode(content) : content;
  return Object.assign(csvFile(content), { arrayBuffer: () => Promise.resolve(bytes.slice().buffer) });
}

// A whole store's export: quoted cells with separators, quotes, line
// breaks, accents and a character outside the BMP, and blank lines.
function storeFile(rows: number): string {
  const lines = ["\uFEFFtitle,body,handle,TYPE,id"];
  for (let i = 0; i < rows; i++) {
    const body = i % 7 === 0 ? `"Line one\r\nline ""two"", ✓ 🧵 ${i}"` : `Plain ${i}`;
    lines.push(`Café ${i},${body},item-${i},${i % 3 === 0 ? "PRODUCT" : "PRODUCT_VARIANT"},gid://shopify/Product/${i}`);
    if (i % 1000 === 999) lines.push("");
  }
  return lines.join("\r\n") + "\r\n";
}

const FILES: [string, string | Uint8Array][] = [
  ["an empty file", ""],
  ["only line ends", "\n\r\n"],
  ["a header row alone", "title,id\n"],
  ["a byte-order mark", "\uFEFFtitle,id\nShirt,gid://shopify/Product/1\n\nHat,gid://shopify/Product/2\n"],
  ["quoted cells", 'title,id\n"A, ""big"" one",1\n"two\nlines",2\n'],
  ["an unclosed quote", 'title,id\nA,1\n"B,2\nC,3\n'],
  ["semicolons", "title;id\r\nHemd;1\r\n"],
  ["not UTF-8", new Uint8Array([...utf8("title,id\nCaf"), 0xe9, ...utf8(",1\n")])],
  ["semicolons, not UTF-8", new Uint8Array([...utf8("title;id\nCaf"), 0xe9, ...utf8(";1\n")])],
  ["no id column", "title,handle\nA,a\n"],
];

// A worker as the page sees one: its messages go both ways as copies, in tasks of their own.
class FakeWorker {
  onmessage: ((e: MessageEvent<Reply>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  private handle = createCore((reply, transfer) => {
    const copy = structuredClone(reply, { transfer });
    void nextTask().then(() => this.onmessage?.({ data: copy } as MessageEvent<Reply>));
  });
  postMessage(request: Request) {
    // A Blob crosses as itself (jsdom's cannot be cloned).
    const copy = request.kind === "read" ? { ...request } : structuredClone(request);
    void nextTask().then(() => this.handle(copy));
  }
  terminate() {}
}

// A worker whose script never starts: it says so, once, and answers nothing.
class DeadWorker {
  onmessage: ((e: MessageEvent<Reply>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  posted = 0;
  postMessage() {
    if (this.posted++ === 0)
      void nextTask().then(() => this.onerror?.({ message: "refused", preventDefault() {} } as unknown as ErrorEvent));
  }
  terminate() {}
}

const readers: [string, () => OffThread][] = [
  ["on the page's thread", () => new OffThread(() => null, nextTask)],
  ["in a worker", () => new OffThread(() => new FakeWorker() as unknown as Worker, nextTask)],
  ["on the page's thread when the worker never starts", () => new OffThread(() => new DeadWorker() as unknown as Worker, nextTask)],
];

const RULES: (HeaderRule | undefined)[] = [requireIdColumn("product or variant"), undefined];
// Each file's outcomes by rule, read once.
const expected = new Map<string, Promise<ReadOutcome[]>>();
function expectedOf(name: string, content: string | Uint8Array) {
  if (!expected.has(name)) expected.set(name, Promise.all(RULES.map((rule) => mainThreadRead(fileOf(content), rule))));
  return expected.get(name)!;
}

describe.each(readers)("reading a chosen file %s", (_where, reader) => {
  it.each(FILES)("gives %s as the page's thread read it", async (name, content) => {
    const offThread = reader();
    const outcomes = await expectedOf(name, content);
    for (const [k, rule] of RULES.entries()) {
      const read = await readCsvUpload(fileOf(content), rule, undefined, offThread);
      expect(read).toEqual(outcomes[k]);
      if (read.ok) {
        expect(heldIdOf(read.file.rows)).toBeDefined();
        expect(Object.isFrozen(read.file.rows)).toBe(true);
      }
    }
  });

  it("tells how far the read has got, and the newest of two reads gets its own rows", { timeout: 240_000 }, async () => {
    const offThread = reader();
    const shares: number[] = [];
    const big = readCsvUpload(fileOf(storeFile(20_000)), undefined, (f) => shares.push(f), offThread);
    const small = readCsvUpload(fileOf("title,id\nA,1\n"), undefined, undefined, offThread);
    const [a, b] = await Promise.all([big, small]);
    expect(a.ok && a.file.rows.length).toBe(20_000);
    expect(b.ok && b.file.rows).toEqual([["A", "1"]]);
    expect(shares.every((s, i) => s >= 0 && s <= 1 && (i === 0 || s >= shares[i - 1]))).toBe(true);
  });
});

// A whole store's file on the worker's road, where its rows are packed,
// handed over and unpacked a slice at a time. Compared as texts: a deep
// comparison of 250,000 cells takes jsdom longer than the read itself.
it("gives a file of 50,000 rows through the worker as the page's thread read it", { timeout: 240_000 }, async () => {
  const content = storeFile(50_000);
  const [outcome] = await expectedOf("50,000 rows", content);
  const read = await readCsvUpload(fileOf(content), RULES[0], undefined, readers[1][1]());
  expect(read.ok && read.file.rows.length).toBe(50_000);
  expect(JSON.stringify(read) === JSON.stringify(outcome)).toBe(true);
});

describe("what crosses between the page and its worker", () => {
  it("cuts a text into parts that join into it, never inside a UTF-16 pair", () => {
    const text = "ab🧵cd🧵🧵e";
    for (const size of [1, 2, 3, 4, 100]) {
      const parts = partsOf(text, size);
      expect(parts.join("")).toBe(text);
      for (const p of parts) expect(wellFormed(p)).toBe(p);
    }
    expect(partsOf("")).toEqual([""]);
  });

  it("sends long arrays of objects in batches, down to a plan's phases, and leaves the value as it was", () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => ({ i }));
    const value = {
      products: many(ITEMS_PER_BATCH * 2 + 1),
      upsert: { jsonl: "x", lineSources: many(ITEMS_PER_BATCH + 1) },
      deeper: { a: { b: many(ITEMS_PER_BATCH + 1) } },
      numbers: Array.from({ length: ITEMS_PER_BATCH * 3 }, (_, i) => i),
      short: many(3),
    };
    const before = structuredClone(value);
    const { skeleton, batches } = splitLarge(value);
    expect(value).toEqual(before);
    expect(batches.map(([path, items]) => [path.join("."), items.length])).toEqual([
      ["products", ITEMS_PER_BATCH],
      ["products", ITEMS_PER_BATCH],
      ["products", 1],
      ["upsert.lineSources", ITEMS_PER_BATCH],
      ["upsert.lineSources", 1],
    ]);
    const joined = structuredClone(skeleton);
    for (const b of batches) mergeBatch(joined, b);
    expect(joined).toEqual(value);
    expect(splitLarge(many(ITEMS_PER_BATCH * 2)).batches).toHaveLength(2);
    expect(splitLarge("text")).toEqual({ skeleton: "text", batches: [] });
  });
});

// The shell's side of large calls as the window's bridge gives it: the
// parts joined into the arguments, the answer cut into pieces.
function installPartsBridge(handle: (cmd: string, args: Record<string, unknown>) => unknown, pieceSize = 65_536) {
  const seen = { parts: [] as string[][], calls: [] as [string, Record<string, unknown>][] };
  const kept = new Map<number, string[]>();
  let calls = 0;
  window.__QUILLNEST__ = {
    invoke: (cmd, args = {}) => Promise.resolve(handle(cmd, args)),
    invokeParts: async (cmd, next) => {
      const parts: string[] = [];
      for (let p = await next(); p !== null; p = await next()) parts.push(p);
      seen.parts.push(parts);
      const args = JSON.parse(parts.join("")) as Record<string, unknown>;
      seen.calls.push([cmd, args]);
      let wire: string;
      try {
        wire = "1" + JSON.stringify(handle(cmd, args));
      } catch (e) {
        wire = "0" + JSON.stringify(String(e));
      }
      const call = ++calls;
      kept.set(call, partsOf(wire, pieceSize));
      return { call, pieces: kept.get(call)!.length };
    },
    answerPiece: async (call, piece) => {
      const text = kept.get(call)?.[piece];
      if (text === undefined) throw "The call's answer is no longer kept";
      return text;
    },
  };
  return seen;
}

describe("a large call through the worker", () => {
  afterEach(() => {
    delete window.__QUILLNEST__;
  });

  it("writes a held file's rows and a kept answer into the planner's arguments, in parts", { timeout: 240_000 }, async () => {
    const products = Array.from({ length: ITEMS_PER_BATCH + 20 }, (_, i) => ({ id: `gid://shopify/Product/${i}`, title: `Café 🧵 ${i}` }));
    const seen = installPartsBridge((cmd) => (cmd === "read_live_products" ? products : { planned: true }));
    // Enough rows for more than one part.
    const read = await readCsvUpload(fileOf(storeFile(20_000)));
    if (!read.ok) throw new Error(read.error);
    const live = await invoke<typeof products>("read_live_products", { products: [{ id: "gid://shopify/Product/1" }] });
    expect(live).toEqual(products);
    expect(heldIdOf(live)).toBeDefined();
    const plan = await invoke("build_import_plan", { headers: read.file.headers, rows: read.file.rows, liveProducts: live, n: 1, none: undefined });
    expect(plan).toEqual({ planned: true });
    const [, args] = seen.calls[1];
    // Compared as texts, as the backend reads them (a deep comparison of the rows takes jsdom seconds).
    expect(JSON.stringify(args) === JSON.stringify({ headers: read.file.headers, rows: read.file.rows, liveProducts: products, n: 1 })).toBe(true);
    // Megabytes of arguments came in more than one part.
    expect(seen.parts[1].length).toBeGreaterThan(1);
  });

  it("rejects with the value the call was refused with, and when its answer is lost", async () => {
    installPartsBridge(() => {
      throw "Command build_import_plan failed: boom";
    });
    await expect(invoke("build_import_plan", { rows: [] })).rejects.toBe("Command build_import_plan failed: boom");
    window.__QUILLNEST__!.answerPiece = () => Promise.reject("The call's answer is no longer kept");
    await expect(invoke("build_import_plan", { rows: [] })).rejects.toBe("The call's answer is no longer kept");
  });
});

// Small files of both import pages, each pass over their rows as the page
// ran it on its own thread: what the worker's passes must answer.
const PRODUCTS = [
  "title,handle,category,variantsCount,TYPE,ORDER,id,COMMAND",
  ",,,,PRODUCT_VARIANT,0,gid://shopify/ProductVariant/5, delete ",
  ",,,,PRODUCT_VARIANT,1,gid://shopify/ProductVariant/6,UPDATE",
  ",,,,PRODUCT_VARIANT,2,gid://shopify/Product/9,DELETE",
  "Shirt,shirt,Apparel > Shirts,3,PRODUCT,3,gid://shopify/Product/1,UPDATE",
  ",shirt,,,PRODUCT_VARIANT,4,gid://shopify/ProductVariant/7,DELETE",
  "Shirt again,shirt,,+7,PRODUCT,5,gid://shopify/Product/1,",
  "Hat,hat, Apparel > Hats ,x,PRODUCT,6,gid://shopify/Product/2,DELETE",
  "Cap,cap,Apparel > Shirts,,PRODUCT,7,,CREATE",
  ",cap,,,PRODUCT_VARIANT,8,,CREATE",
  "Scarf, scarf ,,2,PRODUCT,9,gid://shopify/Product/3,UPDATE",
].join("\n");
const COLLECTIONS = [
  "handle,title,products,TYPE,id,COMMAND",
  'summer,Summer,"shirt, gid://shopify/Product/1\nhat",COLLECTION,,CREATE',
  "winter,Winter,gid://shopify/Product/2,COLLECTION,gid://shopify/Collection/4,UPDATE",
  "taken,Taken,cap,COLLECTION,,",
  "gone,Gone,,COLLECTION,gid://shopify/Collection/8,DELETE",
  "spring,Spring,scarf\tgid://shopify/Product/3,COLLECTION,,UPDATE",
].join("\n");
const NO_TYPE = "title,id\nA,gid://shopify/Product/1\n";
const live: LiveCollections = {
  columns: ["handle", "title", "products"],
  collections: [{ id: "gid://shopify/Collection/4", handle: "winter", cells: [] }, { id: "gid://shopify/Collection/9", handle: "taken", cells: [] }],
} as unknown as LiveCollections;
const handleProducts = [
  { handle: "cap", gid: "gid://shopify/Product/5" },
  { handle: "hat", gid: "gid://shopify/Product/6" },
];
type Rows = string[][];
const PASSES: [string, PassName, string, unknown, (h: string[], r: Rows) => unknown][] = [
  ["products", "categoryNames", PRODUCTS, undefined, (h, r) => collectCategoryNames(h, r)],
  ["products", "orphanVariantDeletes", PRODUCTS, undefined, (h, r) => collectOrphanVariantDeletes(h, r)],
  ["products", "productHandles", PRODUCTS, {}, (h, r) => collectProductHandles(h, r)],
  ["products", "liveProductRequests", PRODUCTS, { handleProducts }, (h, r) => collectLiveProductRequests(h, r, handleProducts)],
  [
    "products",
    "goneProducts",
    PRODUCTS,
    { handleProducts, found: ["gid://shopify/Product/1", "gid://shopify/Product/5"] },
    (h, r) => ["gid://shopify/Product/2", "gid://shopify/Product/3"].filter((id) => collectLiveProductRequests(h, r, handleProducts).some((p) => p.id === id)),
  ],
  [
    "products",
    "productHandles",
    PRODUCTS,
    { gone: ["gid://shopify/Product/2", "gid://shopify/Product/3"], known: ["hat"] },
    (h, r) => collectProductHandles(h, r, (id) => id === "gid://shopify/Product/2" || id === "gid://shopify/Product/3").filter((x) => x !== "hat"),
  ],
  [
    "products",
    "liveProductRequests",
    PRODUCTS,
    { handleProducts: [...handleProducts, { handle: "scarf", gid: "gid://shopify/Product/8" }], gone: ["gid://shopify/Product/3"], skip: ["gid://shopify/Product/5"] },
    (h, r) =>
      collectLiveProductRequests(h, r, [...handleProducts, { handle: "scarf", gid: "gid://shopify/Product/8" }], new Set(["gid://shopify/Product/3"])).filter(
        (p) => p.id !== "gid://shopify/Product/5",
      ),
  ],
  ["products", "ids", PRODUCTS, undefined, (h, r) => r.map((row) => row[h.lastIndexOf("id")].trim())],
  ["collections", "liveCollectionRequests", COLLECTIONS, undefined, (h, r) => collectLiveCollectionRequests(h, r)],
  ["collections", "goneCollectionRequests", COLLECTIONS, { live }, (h, r) => collectGoneHandleRequests(h, r, live)],
  ["collections", "memberHandles", COLLECTIONS, { live }, (h, r) => collectMemberHandles(h, creatingRows(h, r, live))],
  ["collections", "memberGids", COLLECTIONS, { live }, (h, r) => collectProductGids(h, creatingRows(h, r, live))],
  ["no TYPE column", "liveProductRequests", NO_TYPE, { handleProducts }, (h, r) => collectLiveProductRequests(h, r, handleProducts)],
  ["no TYPE column", "liveCollectionRequests", NO_TYPE, undefined, (h, r) => collectLiveCollectionRequests(h, r)],
];

describe.each(readers.slice(0, 2))("a pass over a taken file's rows %s", (_where, reader) => {
  afterEach(() => {
    delete window.__QUILLNEST__;
  });

  it.each(PASSES)("%s file: %s", async (_file, name, content, args, onPage) => {
    const offThread = reader();
    const page = await mainThreadRead(fileOf(content));
    if (!page.ok) throw new Error(page.error);
    const expected = onPage(page.file.headers, page.file.rows);
    const taken = await takeCsvUpload(fileOf(content), undefined, undefined, offThread);
    if (!taken.ok) throw new Error(taken.error);
    const seen = await taken.file.passes.run(name, args as never);
    expect(seen.value).toEqual(expected);
    // A kept value stays in the worker; a call that names it gets it
    // written in (by the page's one worker, as the pages' calls are).
    const shared = await takeCsvUpload(fileOf(content));
    if (!shared.ok) throw new Error(shared.error);
    const kept = await shared.file.passes.run(name, args as never, true);
    expect([kept.count, heldIdOf(kept.value) !== undefined]).toEqual([seen.count, true]);
    const shell = installPartsBridge((_cmd, a) => a.value);
    await invoke("build_import_plan", { value: kept.value, rows: shared.file.rows });
    expect(shell.calls[0][1]).toEqual({ value: expected, rows: page.file.rows });
  });

  it("counts the non-empty id cells, brings the first rows and those asked for, and none of the rest", async () => {
    const offThread = reader();
    const taken = await takeCsvUpload(fileOf(PRODUCTS), undefined, undefined, offThread);
    if (!taken.ok) throw new Error(taken.error);
    const { file } = taken;
    expect([file.rowCount, (await file.passes.run("ids", undefined)).count]).toEqual([10, 8]);
    expect(file.head.map((r) => r[5])).toEqual(["0", "1", "2", "3", "4"]);
    expect(file.rows).toEqual([]);
    expect(await file.rowsAt([9, 42, 3])).toEqual([
      ["Scarf", " scarf ", "", "2", "PRODUCT", "9", "gid://shopify/Product/3", "UPDATE"],
      ["Shirt", "shirt", "Apparel > Shirts", "3", "PRODUCT", "3", "gid://shopify/Product/1", "UPDATE"],
    ]);
    offThread.drop(heldIdOf(file.rows)!);
    await expect(file.passes.run("ids", undefined)).rejects.toThrow("The chosen file is no longer held: choose it again.");
  });
});
