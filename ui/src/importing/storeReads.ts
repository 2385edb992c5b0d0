// The store reads an import page makes before a plan: what each is
// called on the page, how far it has got (the backend counts, the page asks
// with read_progress while it waits; nothing is pushed to the page), and
// the text of a failed one.
import { readProgress } from "../generated/commands";
import { grouped } from "./csvFile";
import { errorText } from "../shell/invoke";

export type StoreRead =
  | "categories"
  | "variantOwners"
  | "handles"
  | "products"
  | "collections"
  | "memberHandles"
  | "memberProducts"
  | "translations";

const READING: Record<StoreRead, string> = {
  categories: "Looking up the file's categories",
  variantOwners: "Looking up the products of the variants to delete",
  handles: "Looking up the handles of products without an id",
  products: "Reading the store's current products",
  collections: "Reading the store's current collections",
  memberHandles: "Looking up the handles of the new collections' products",
  memberProducts: "Looking up the new collections' products",
  translations: "Reading the store's current translations",
};

const FAILED: Record<StoreRead, string> = {
  categories: "the category lookup",
  variantOwners: "the lookup of the variants' products",
  handles: "the handle lookup",
  products: "reading the store's current products",
  collections: "reading the store's current collections",
  memberHandles: "the handle lookup of the new collections' products",
  memberProducts: "the lookup of the new collections' products",
  translations: "reading the store's current translations",
};

export interface Reading {
  read: StoreRead;
  done: number;
  total: number;
  // Once the read goes by one bulk query of the store: the minutes after which it is given up.
  bulkMinutes?: number;
}

// "Reading the store's current products: 1,200 of 4,000", and once it goes by bulk
// "… — by one bulk query of the store, given up after 10 minutes"
export const readingText = ({ read, done, total, bulkMinutes }: Reading) => {
  const text = `${READING[read]}: ${grouped(done)} of ${grouped(total)}`;
  if (bulkMinutes === undefined) return text;
  return `${text} — by one bulk query of the store, given up after ${bulkMinutes} minute${bulkMinutes === 1 ? "" : "s"}`;
};

// A read that failed: its text names the read, so the page can say which and offer Retry.
export class ReadFailure extends Error {
  constructor(
    readonly read: StoreRead,
    why: string,
  ) {
    super(`${FAILED[read]} failed — ${why}`);
  }
}

let lastId = 0;
const POLL_MS = 400;

// Runs one read under a fresh progress id and tells `show` how far it has
// got: at once (nothing done of `total`), then as the backend reports,
// asking no more often than every POLL_MS and never twice at a time. A
// failure comes back as a ReadFailure naming the read.
export async function readWithProgress<T>(
  read: StoreRead,
  total: number,
  call: (progressId: string) => Promise<T>,
  show: (reading: Reading) => void,
): Promise<T> {
  const progressId = `${read}-${Date.now()}-${++lastId}`;
  let running = true;
  show({ read, done: 0, total });
  const poll = async () => {
    while (running) {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      if (!running) return;
      try {
        const p = await readProgress({ progressId });
        if (running && p && p.total > 0) show({ read, done: Math.min(p.done, p.total), total: p.total, bulkMinutes: p.bulkMinutes });
      } catch {
        // Progress is a courtesy: the read's own answer decides.
      }
    }
  };
  void poll();
  try {
    return await call(progressId);
  } catch (e) {
    throw new ReadFailure(read, errorText(e));
  } finally {
    running = false;
  }
}
