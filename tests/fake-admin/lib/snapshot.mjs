// A store as plain, cloneable values, and the store built back from them:
// how a bulk query reaches a thread of its own. Generated products travel
// as the generator's parameters, not as records.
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
