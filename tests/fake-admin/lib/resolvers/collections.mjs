// Custom and smart collections.
import { gid, parseGid } from '../gid.mjs';
import { paginate, sortItems } from '../connection.mjs';
import { filterBy } from '../search.mjs';
import { typed, count, stripHtml, metafieldView, metafieldLookup, metafieldsFilter } from './common.mjs';

function ruleMatches(store, rule, p) {
  const text = (vals) => vals.map((x) => String(x ?? '').toLowerCase());
  const cond = String(rule.condition ?? '').toLowerCase();
  let values;
  switch (rule.column) {
    case 'TAG': values = text(p.tags); break;
    case 'TITLE': values = text([p.title]); break;
    case 'TYPE': values = text([p.productType]); break;
    case 'VENDOR': values = text([p.vendor]); break;
    case 'VARIANT_TITLE': values = text(p.variants.map((v) => v.title)); break;
    case 'VARIANT_PRICE': values = p.variants.map((v) => Number(v.price)); break;
    case 'VARIANT_COMPARE_AT_PRICE': values = p.variants.map((v) => (v.compareAtPrice == null ? null : Number(v.compareAtPrice))); break;
    case 'VARIANT_WEIGHT': values = p.variants.map((v) => v.inventoryItem.weight?.value ?? 0); break;
    case 'VARIANT_INVENTORY': values = p.variants.map((v) => v.inventoryQuantity ?? 0); break;
    case 'IS_PRICE_REDUCED': values = [String(p.variants.some((v) => v.compareAtPrice != null && Number(v.compareAtPrice) > Number(v.price)))]; break;
    case 'PRODUCT_CATEGORY_ID': case 'PRODUCT_TAXONOMY_NODE_ID': values = p.categoryId ? [p.categoryId.toLowerCase()] : []; break;
    case 'PRODUCT_METAFIELD_DEFINITION': {
      const def = store.metafieldDefinitions.find((d) => gid('MetafieldDefinition', d.num) === rule.conditionObjectId);
      const m = def && p.metafields.find((x) => x.namespace === def.namespace && x.key === def.key);
      values = m ? text([m.value]) : [];
      break;
    }
    default: values = [];
  }
  const present = values.filter((v) => v != null && v !== '');
  switch (rule.relation) {
    case 'EQUALS': return present.some((v) => String(v) === cond || (typeof v === 'number' && v === Number(cond)));
    case 'NOT_EQUALS': return !present.some((v) => String(v) === cond);
    case 'CONTAINS': return present.some((v) => String(v).includes(cond));
    case 'NOT_CONTAINS': return !present.some((v) => String(v).includes(cond));
    case 'STARTS_WITH': return present.some((v) => String(v).startsWith(cond));
    case 'ENDS_WITH': return present.some((v) => String(v).endsWith(cond));
    case 'GREATER_THAN': return present.some((v) => Number(v) > Number(cond));
    case 'LESS_THAN': return present.some((v) => Number(v) < Number(cond));
    case 'IS_SET': return present.length > 0;
    case 'IS_NOT_SET': return present.length === 0;
    default: return false;
  }
}

export function collectionHasProduct(store, c, p) {
  if (!c.ruleSet) return c.productNums.includes(p.num);
  const hits = c.ruleSet.rules.map((r) => ruleMatches(store, r, p));
  if (hits.length === 0) return false;
  return c.ruleSet.appliedDisjunctively ? hits.some(Boolean) : hits.every(Boolean);
}

export function collectionProducts(store, c) {
  if (!c.ruleSet) return c.productNums.map((n) => store.products.get(n)).filter(Boolean);
  return store.products.all().filter((p) => collectionHasProduct(store, c, p));
}

export function collectionAccessor() {
  const acc = (c, field) => {
    switch (field) {
      case null: return [c.title];
      case 'title': return c.title;
      case 'handle': return c.handle;
      case 'collection_type': return c.ruleSet ? 'smart' : 'custom';
      case 'id': return String(c.num);
      case 'updated_at': return c.updatedAt;
      case 'published_status': return 'published';
      default: return undefined;
    }
  };
  acc.wordFields = new Set(['title']);
  return acc;
}

const SORT = { ID: (c) => c.num, TITLE: (c) => c.title.toLowerCase(), UPDATED_AT: (c) => c.updatedAt, RELEVANCE: (c) => c.num };

export function collectionList(ctx, args) {
  let items = [...ctx.store.collections.values()].sort((a, b) => a.num - b.num);
  items = filterBy(items, args.query, collectionAccessor(), ctx.searchWarnings);
  return sortItems(items, args.sortKey ?? 'ID', args.reverse, SORT);
}

export function collectionResolvers() {
  const Collection = {
    id: (c) => gid('Collection', c.num),
    legacyResourceId: (c) => String(c.num),
    description: (c, a) => { const t = stripHtml(c.descriptionHtml); return a.truncateAt ? t.slice(0, a.truncateAt) : t; },
    image: (c) => (c.image ? { id: gid('CollectionImage', c.num), url: c.image.url, altText: c.image.altText, width: 800, height: 800 } : null),
    ruleSet: (c) => (c.ruleSet ? { appliedDisjunctively: c.ruleSet.appliedDisjunctively, rules: c.ruleSet.rules } : null),
    products: (c, args, ctx, info) => {
      if (c.ruleSet) ctx.store.smartMembersRead += 1;
      let items = collectionProducts(ctx.store, c);
      if (args.reverse) items = [...items].reverse();
      return paginate(items, args, ctx, info);
    },
    productsCount: (c, _a, ctx) => count(collectionProducts(ctx.store, c).length),
    hasProduct: (c, a, ctx) => { const p = ctx.store.products.get(parseGid(a.id)?.num); return !!p && collectionHasProduct(ctx.store, c, p); },
    metafield: (c, a) => { const m = metafieldLookup(c.metafields, a); return m && metafieldView(m, gid('Collection', c.num), 'COLLECTION'); },
    metafields: (c, args, ctx, info) => paginate(metafieldsFilter(c.metafields, args).map((m) => metafieldView(m, gid('Collection', c.num), 'COLLECTION')), args, ctx, info, (x) => x.m.num),
    translations: (c, a, ctx) => ctx.translationsOf(gid('Collection', c.num), a.locale, a.marketId),
    activeOperations: () => ({ publishMarkets: null, unpublishMarkets: null }),
  };
  const CollectionRule = {
    conditionObject: (r, _a, ctx) => {
      if (!r.conditionObjectId) return null;
      const d = ctx.store.metafieldDefinitions.find((x) => gid('MetafieldDefinition', x.num) === r.conditionObjectId);
      return d ? typed('CollectionRuleMetafieldCondition', { metafieldDefinition: d }) : null;
    },
  };
  return { Collection, CollectionRule };
}
