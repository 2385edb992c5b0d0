// Root query fields and node resolution.
import { gid, parseGid } from '../gid.mjs';
import { paginate } from '../connection.mjs';
import { filterBy } from '../search.mjs';
import { typed, count } from './common.mjs';
import { productList, variantView, mediaView } from './products.mjs';
import { collectionList } from './collections.mjs';
import { translatableResources, translatableResource, metaobjectAccessor } from './catalogue.mjs';
import { bulkOperationView, bulkOperationList } from './bulk.mjs';

export function resolveNode(store, id) {
  const n = store.findNode(id);
  if (!n) {
    const g = parseGid(id);
    if (g?.type === 'TaxonomyCategory' || String(id).startsWith('gid://shopify/TaxonomyCategory/')) {
      const c = store.taxonomyCategory(id);
      return c ? typed('TaxonomyCategory', c) : null;
    }
    return null;
  }
  switch (n.type) {
    case 'ProductVariant': return variantView(n.record, n.product);
    case 'InventoryItem': return typed('InventoryItem', { v: n.record, p: n.product });
    case 'MediaImage': return mediaView(n.record, n.product);
    case 'BulkOperation': return typed('BulkOperation', { op: n.record });
    default: return typed(n.type, n.record);
  }
}

const observed = async (ctx, v) => (v && v.op && ctx.env ? bulkOperationView(v.op, ctx) : v);

export function queryResolvers() {
  const QueryRoot = {
    shop: (_r, _a, ctx) => ctx.store.shop,
    currentAppInstallation: () => ({}),
    products: (_r, args, ctx, info) => paginate(productList(ctx, args), args, ctx, info),
    productsCount: (_r, args, ctx) => {
      const n = productList(ctx, args).length;
      return args.limit != null && n > args.limit ? { count: args.limit, precision: 'AT_LEAST' } : count(n);
    },
    product: (_r, a, ctx) => { const g = parseGid(a.id); return g?.type === 'Product' ? ctx.store.products.get(g.num) : null; },
    productByHandle: (_r, a, ctx) => ctx.store.products.byHandle(a.handle),
    // By id or handle; the test store keeps no custom ids.
    productByIdentifier: (_r, { identifier: i }, ctx) => {
      if (i.id != null) { const g = parseGid(i.id); return g?.type === 'Product' ? ctx.store.products.get(g.num) ?? null : null; }
      return i.handle != null ? ctx.store.products.byHandle(i.handle) ?? null : null;
    },
    productVariant: (_r, a, ctx) => { const o = ctx.store.products.ownerOfVariant(parseGid(a.id)?.num); return o ? variantView(o.variant, o.product) : null; },
    productVariants: (_r, args, ctx, info) => {
      const all = [];
      for (const p of ctx.store.products.values()) for (const v of p.variants) all.push({ v, p, num: v.num });
      const acc = (x, f) => (f === null ? [x.v.sku, x.v.title, x.p.title] : f === 'sku' ? x.v.sku : f === 'barcode' ? x.v.barcode : f === 'product_id' ? String(x.p.num) : f === 'id' ? String(x.v.num) : f === 'title' ? x.v.title : undefined);
      const items = filterBy(all, args.query, acc, ctx.searchWarnings).map((x) => variantView(x.v, x.p));
      return paginate(args.reverse ? items.reverse() : items, args, ctx, info, (x) => x.v.num);
    },
    productVariantsCount: (_r, args, ctx) => {
      let n = 0;
      for (const p of ctx.store.products.values()) n += p.variants.length;
      return args.limit != null && n > args.limit ? { count: args.limit, precision: 'AT_LEAST' } : count(n);
    },
    collections: (_r, args, ctx, info) => paginate(collectionList(ctx, args), args, ctx, info),
    collection: (_r, a, ctx) => { const g = parseGid(a.id); return g?.type === 'Collection' ? ctx.store.collections.get(g.num) ?? null : null; },
    collectionByHandle: (_r, a, ctx) => [...ctx.store.collections.values()].find((c) => c.handle === a.handle) ?? null,
    collectionByIdentifier: (_r, a, ctx) => {
      const { id, handle } = a.identifier ?? {};
      if (id != null) { const g = parseGid(id); return g?.type === 'Collection' ? ctx.store.collections.get(g.num) ?? null : null; }
      if (handle != null) return [...ctx.store.collections.values()].find((c) => c.handle === handle) ?? null;
      return null;
    },
    collectionsCount: (_r, args, ctx) => {
      const n = collectionList(ctx, args).length;
      return args.limit != null && n > args.limit ? { count: args.limit, precision: 'AT_LEAST' } : count(n);
    },
    node: (_r, a, ctx) => observed(ctx, ctx.resolveNode(a.id)),
    nodes: (_r, a, ctx) => Promise.all(a.ids.map((id) => observed(ctx, ctx.resolveNode(id)))),
    metafieldDefinitions: (_r, args, ctx, info) => {
      let defs = ctx.store.metafieldDefinitions.filter((d) => d.ownerType === args.ownerType);
      if (args.namespace != null) defs = defs.filter((d) => d.namespace === args.namespace);
      if (args.key != null) defs = defs.filter((d) => d.key === args.key);
      defs = filterBy(defs, args.query, (d, f) => (f === null ? [d.name, d.key] : f === 'namespace' ? d.namespace : f === 'key' ? d.key : f === 'type' ? d.type : undefined));
      return paginate(args.reverse ? [...defs].reverse() : defs, args, ctx, info);
    },
    metaobjectDefinitions: (_r, args, ctx, info) => paginate(args.reverse ? [...ctx.store.metaobjectDefinitions].reverse() : ctx.store.metaobjectDefinitions, args, ctx, info),
    metaobjectDefinition: (_r, a, ctx) => ctx.store.findNode(a.id)?.record ?? null,
    metaobjectDefinitionByType: (_r, a, ctx) => ctx.store.metaobjectDefinitions.find((d) => d.type === a.type) ?? null,
    metaobjects: (_r, args, ctx, info) => {
      const items = filterBy(ctx.store.metaobjects.filter((m) => m.type === args.type), args.query, metaobjectAccessor());
      return paginate(args.reverse ? items.reverse() : items, args, ctx, info);
    },
    metaobject: (_r, a, ctx) => { const n = ctx.store.findNode(a.id); return n?.type === 'Metaobject' ? n.record : null; },
    markets: (_r, args, ctx, info) => {
      const items = [...ctx.store.markets].sort((a, b) => a.name.localeCompare(b.name));
      return paginate(args.reverse ? items.reverse() : items, args, ctx, info);
    },
    shopLocales: (_r, a, ctx) => ctx.store.locales.filter((l) => !a.published || l.published),
    translatableResources: (_r, args, ctx, info) => {
      const items = translatableResources(ctx.store, args.resourceType);
      return paginate(args.reverse ? items.reverse() : items, args, ctx, info);
    },
    translatableResource: (_r, a, ctx) => translatableResource(ctx.store, a.resourceId),
    taxonomy: () => ({}),
    bulkOperations: async (_r, args, ctx, info) => paginate(await bulkOperationList(ctx, args), args, ctx, info, (x) => x.op.num),
    bulkOperation: (_r, a, ctx) => { const n = ctx.store.findNode(a.id); return n?.type === 'BulkOperation' ? bulkOperationView(n.record, ctx) : null; },
    currentBulkOperation: (_r, a, ctx) => {
      const ops = ctx.store.bulkOperations.filter((o) => o.type === (a.type ?? 'QUERY'));
      const op = ops[ops.length - 1];
      return op ? bulkOperationView(op, ctx) : null;
    },
  };
  return { QueryRoot };
}

export { gid };
