// A store as plain, cloneable values, and the store built back from them:
// how a bulk query reaches a thread of its own. Generated products travel
// as the generator's parameters, not as records.
import v8 from 'node:v8';
import { Store } from './store.mjs';
import { productMaker } from './generator.mjs';

export function snapshotStore(store) {
  // Operations hold their running jobs, uploads their files: a query reads neither.
  const { products, translations, bulkOperations, stagedUploads, ...rest } = store;
  const gen = products.gen ? { base: products.gen.base, count: products.gen.count, params: products.gen.params } : null;
  return {
    ...rest,
    translations: [...translations],
    products: {
      gen, overrides: products.overrides, order: products.order, handles: products.handles,
      variantOwner: products.variantOwner, mediaOwner: products.mediaOwner,
    },
  };
}

export function storeFromSnapshot(snap) {
  const store = new Store(snap.domain);
  const { products, translations, ...rest } = snap;
  Object.assign(store, rest);
  for (const [key, t] of translations) store.translations.set(key, t);
  const table = store.products;
  if (products.gen) {
    const { product, handleOf } = productMaker(products.gen.params);
    table.gen = { ...products.gen, product, handleOf };
  }
  table.overrides = products.overrides;
  table.order = products.order;
  table.handles = products.handles;
  table.variantOwner = products.variantOwner;
  table.mediaOwner = products.mediaOwner;
  return store;
}

// The snapshot's bytes in memory threads share, decoded by each thread on
// its own (storeFromBytes): the server's thread pays the encoding once.
export function serializedSnapshot(store) {
  const bytes = v8.serialize(snapshotStore(store));
  const shared = new SharedArrayBuffer(bytes.length);
  new Uint8Array(shared).set(bytes);
  return shared;
}

export const storeFromBytes = (shared) => storeFromSnapshot(v8.deserialize(new Uint8Array(shared)));
