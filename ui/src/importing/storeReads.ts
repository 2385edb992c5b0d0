// The store reads an import page makes before a plan: what each is
// called on the page, how far it has got (the backend counts, the page asks
// with read_progress while it waits; nothing is pushed to the page), and
// the text of a failed one.
import type { ReadProgress } from "../generated/commands";
import { counted, grouped } from "../lib/numbers";
import { bucketWaitText, watchRead } from "../shell/readProgress";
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
  // While the store's requests wait for its request limit: the seconds left.
  bucketWait?: number;
}

// "Reading the store's current products: 1,200 of 4,000", once it goes by bulk
// "… — by one bulk query of the store, given up after 10 minutes", and
// while it waits "… — waiting for the store's request limit, about 16 seconds"
export const readingText = ({ read, done, total, bulkMinutes, bucketWait }: Reading) => {
  let text = `${READING[read]}: ${grouped(done)} of ${grouped(total)}`;
  if (bulkMinutes !== undefined) text += ` — by one bulk query of the store, given up after ${counted(bulkMinutes, "minute")}`;
  if (bucketWait !== undefined) text += ` — ${bucketWaitText(bucketWait)}`;
  return text;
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

// Runs one read under a fresh progress id and tells `show` how far it has
// got: at once (nothing done of `total`), then as the backend reports, and
// while the store's requests wait for its request limit. A failure comes
// back as a ReadFailure naming the read.
export async function readWithProgress<T>(
  read: StoreRead,
  total: number,
  call: (progressId: string) => Promise<T>,
  show: (reading: Reading) => void,
): Promise<T> {
  show({ read, done: 0, total });
  let waited = false;
  const seen = (p: ReadProgress) => {
    if (p.total === 0 && p.bucketWait === undefined && !waited) return;
    waited = p.bucketWait !== undefined;
    const of = p.total > 0 ? p.total : total;
    show({ read, done: Math.min(p.done, of), total: of, bulkMinutes: p.bulkMinutes, bucketWait: p.bucketWait });
  };
  try {
    return await watchRead(read, call, seen);
  } catch (e) {
    throw new ReadFailure(read, errorText(e));
  }
}
