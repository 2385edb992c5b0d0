// Shop, app installation, metafield and metaobject definitions, metaobjects,
// markets, locales, translatable resources and the taxonomy.
import { gid, parseGid } from '../gid.mjs';
import { paginate } from '../connection.mjs';
import { filterBy } from '../search.mjs';
import { digestOf } from '../store.mjs';
import { typed, count, metafieldView, metafieldLookup, metafieldsFilter } from './common.mjs';
import { collectionList } from './collections.mjs';

// Translatable fields per resource type, as the platform names them.
const CONTENT = {
  PRODUCT: (p) => [
    ['title', p.title, 'SINGLE_LINE_TEXT_FIELD'], ['body_html', p.descriptionHtml, 'HTML'], ['handle', p.handle, 'URI'],
    ['product_type', p.productType, 'SINGLE_LINE_TEXT_FIELD'], ['meta_title', p.seo?.title ?? null, 'SINGLE_LINE_TEXT_FIELD'],
    ['meta_description', p.seo?.description ?? null, 'MULTI_LINE_TEXT_FIELD'],
  ],
  COLLECTION: (c) => [
    ['title', c.title, 'SINGLE_LINE_TEXT_FIELD'], ['body_html', c.descriptionHtml, 'HTML'], ['handle', c.handle, 'URI'],
    ['meta_title', c.seo?.title ?? null, 'SINGLE_LINE_TEXT_FIELD'], ['meta_description', c.seo?.description ?? null, 'MULTI_LINE_TEXT_FIELD'],
  ],
};

// The type's resources as a lazy list (a connection's source: length,
// slice, positionOfKey): a page or a bulk window builds only the records it
// shows, never the whole generated catalogue.
class ResourceList {
  // `records`: length and slice(a, b); `indexOf(num)`: a record's position or -1.
  constructor(type, typeName, records, indexOf, reversed = false) {
    Object.assign(this, { type, typeName, records, indexOf, reversed });
  }

  get length() { return this.records.length; }

  slice(a, b) {
    const n = this.length;
    const [from, to] = this.reversed ? [n - Math.min(b, n), n - Math.max(a, 0)] : [a, b];
    const items = this.records.slice(from, to).map((r) => ({ resourceId: gid(this.typeName, r.num), num: r.num, type: this.type, record: r }));
    return this.reversed ? items.reverse() : items;
  }

  positionOfKey(num) {
    const p = this.indexOf(num);
    return p < 0 || !this.reversed ? p : this.length - 1 - p;
  }

  reverse() { return new ResourceList(this.type, this.typeName, this.records, this.indexOf, !this.reversed); }
}

export function translatableResources(store, type) {
  if (type === 'PRODUCT') return new ResourceList(type, 'Product', store.products, (num) => store.products.indexOfKey(num));
  if (type === 'COLLECTION') {
    const list = collectionList({ store }, {});
    return new ResourceList(type, 'Collection', list, (num) => list.findIndex((c) => c.num === num));
  }
  return [];
}

export function translatableResource(store, resourceId) {
  const g = parseGid(resourceId);
  if (!g) return null;
  if (g.type === 'Product') { const p = store.products.get(g.num); return p && { resourceId, num: p.num, type: 'PRODUCT', record: p }; }
  if (g.type === 'Collection') { const c = store.collections.get(g.num); return c && { resourceId, num: c.num, type: 'COLLECTION', record: c }; }
  return null;
}

export function contentOf(store, res) {
  const primary = store.locales.find((l) => l.primary)?.locale ?? 'en';
  return CONTENT[res.type](res.record).map(([key, value, type]) => ({ key, value, type, locale: primary, digest: value == null ? null : digestOf(value) }));
}

// `res`: the resource when the caller holds it already (not looked up again).
export function translationsOf(store, resourceId, locale, marketId, outdatedFilter, res = undefined) {
  const own = store.translations.ofResource(resourceId);
  if (!own.length) return [];
  const found = res === undefined ? translatableResource(store, resourceId) : res;
  const current = found ? new Map(contentOf(store, found).map((c) => [c.key, c.digest])) : new Map();
  const out = [];
  for (const [, t] of own) {
    if (t.locale !== locale || (t.marketId ?? null) !== (marketId ?? null)) continue;
    const outdated = t.digest != null && current.has(t.key) && current.get(t.key) !== t.digest;
    if (outdatedFilter != null && outdated !== outdatedFilter) continue;
    out.push({ key: t.key, value: t.value, locale: t.locale, outdated, updatedAt: t.updatedAt, marketId: t.marketId });
  }
  return out;
}

export function catalogueResolvers() {
  const Shop = {
    id: (s) => gid('Shop', s.num),
    plan: (s) => ({ publicDisplayName: s.planName, partnerDevelopment: false, shopifyPlus: /plus/i.test(s.planName) }),
    primaryDomain: (s) => ({ id: gid('Domain', 1), host: s.primaryDomainHost, url: `https://${s.primaryDomainHost}`, sslEnabled: true }),
    url: (s) => `https://${s.primaryDomainHost}`,
    contactEmail: (s) => s.email,
    ianaTimezone: () => 'America/New_York',
    timezoneAbbreviation: () => 'EST',
    weightUnit: () => 'KILOGRAMS',
    metafield: () => null,
    metafields: (s, args, ctx, info) => paginate([], args, ctx, info),
  };
  const AppInstallation = {
    id: () => gid('AppInstallation', 1),
    accessScopes: (_s, _a, ctx) => ctx.scopes.map((handle) => ({ handle, description: `Access to ${handle.replace(/_/g, ' ')}` })),
    launchUrl: () => 'https://admin.example.test/apps/quillnest',
  };
  const MetafieldDefinition = {
    id: (d) => gid('MetafieldDefinition', d.num),
    type: (d) => ({ name: d.type, category: d.type.includes('reference') ? 'REFERENCE' : 'TEXT', supportedValidations: [], supportsDefinitionMigrations: true }),
    validations: (d) => d.validations.map((v) => ({ name: v.name, value: v.value, type: 'single_line_text_field' })),
    useAsCollectionCondition: () => true,
    validationStatus: () => 'ALL_VALID',
    metafieldsCount: () => 0,
    standardTemplate: () => null,
    constraints: () => null,
  };
  const MetaobjectDefinition = {
    id: (d) => gid('MetaobjectDefinition', d.num),
    description: () => null,
    metaobjectsCount: (d, _a, ctx) => ctx.store.metaobjects.filter((m) => m.type === d.type).length,
    metaobjects: (d, args, ctx, info) => paginate(ctx.store.metaobjects.filter((m) => m.type === d.type), args, ctx, info),
    fieldDefinitions: (d) => d.fieldDefinitions.map((f) => ({ key: f.key, name: f.name, description: null, required: false, type: { name: f.type, category: 'TEXT' }, validations: [] })),
    hasThumbnailField: () => false,
    createdAt: (d) => d.createdAt ?? '2024-01-01T00:00:00Z',
    updatedAt: (d) => d.updatedAt ?? '2024-01-01T00:00:00Z',
  };
  const Metaobject = {
    id: (m) => gid('Metaobject', m.num),
    displayName: (m) => m.displayName ?? m.handle,
    fields: (m) => m.fields.map((f) => ({ ...f, jsonValue: f.value })),
    field: (m, a) => { const f = m.fields.find((x) => x.key === a.key); return f ? { ...f, jsonValue: f.value } : null; },
    definition: (m, _a, ctx) => ctx.store.metaobjectDefinitions.find((d) => d.type === m.type),
    createdAt: (m) => m.updatedAt,
  };
  const Market = {
    id: (m) => gid('Market', m.num),
    metafield: () => null,
    metafields: (m, args, ctx, info) => paginate([], args, ctx, info),
    webPresence: (m) => (m.webPresences?.[0] ? { ...m.webPresences[0], market: m } : null),
    webPresences: (m, args, ctx, info) => paginate((m.webPresences ?? []).map((w) => ({ ...w, market: m })), args, ctx, info),
  };
  const localeOf = (store, code) => store.locales.find((l) => l.locale === code) ?? { locale: code, name: code, primary: false, published: false };
  // Shopify's subfolder style: /<suffix> for the default locale, /<locale>-<suffix> (or /<locale>) for the others.
  const rootUrls = (store, w) => [w.defaultLocale, ...w.alternateLocales].map((code) => {
    const path = code === w.defaultLocale ? (w.subfolderSuffix ? `/${w.subfolderSuffix}` : '') : `/${[code, w.subfolderSuffix].filter(Boolean).join('-')}`;
    return { locale: code, url: `https://${store.shop.primaryDomainHost}${path}` };
  });
  const MarketWebPresence = {
    id: (w) => gid('MarketWebPresence', w.num),
    defaultLocale: (w, _a, ctx) => localeOf(ctx.store, w.defaultLocale),
    alternateLocales: (w, _a, ctx) => w.alternateLocales.map((code) => localeOf(ctx.store, code)),
    rootUrls: (w, _a, ctx) => rootUrls(ctx.store, w),
    domain: () => null,
    markets: (w, args, ctx, info) => paginate([w.market], args, ctx, info),
  };
  const ShopLocale = {
    marketWebPresences: (l, _a, ctx) => ctx.store.markets.flatMap((m) => (m.webPresences ?? [])
      .filter((w) => w.defaultLocale === l.locale || w.alternateLocales.includes(l.locale)).map((w) => ({ ...w, market: m }))),
  };
  const TranslatableResource = {
    translatableContent: (r, _a, ctx) => contentOf(ctx.store, r),
    translations: (r, a, ctx) => translationsOf(ctx.store, r.resourceId, a.locale, a.marketId, a.outdated, r),
    nestedTranslatableResources: (r, args, ctx, info) => paginate([], args, ctx, info),
  };
  const Translation = {
    market: (t, _a, ctx) => (t.marketId ? ctx.store.markets.find((m) => gid('Market', m.num) === t.marketId) ?? null : null),
  };
  const Taxonomy = {
    categories: (_t, args, ctx, info) => {
      let cats = ctx.store.taxonomy;
      if (args.search != null && args.search !== '') {
        const q = args.search.toLowerCase();
        cats = cats.filter((c) => c.fullName.toLowerCase().includes(q));
      }
      if (args.childrenOf) cats = cats.filter((c) => c.parentId === args.childrenOf);
      if (args.descendantsOf) cats = cats.filter((c) => c.fullName.startsWith(`${ctx.store.taxonomy.find((x) => x.id === args.descendantsOf)?.fullName} >`));
      return paginate(cats.map((c, i) => ({ ...c, num: i + 1 })), args, ctx, info);
    },
  };
  const TaxonomyCategory = {
    ancestorIds: (c, _a, ctx) => { const out = []; let p = c.parentId; while (p) { out.push(p); p = ctx.store.taxonomyCategory(p)?.parentId; } return out; },
    isLeaf: (c) => c.childrenIds.length === 0,
    isRoot: (c) => !c.parentId,
    isArchived: () => false,
    attributes: (c, args, ctx, info) => paginate([], args, ctx, info),
  };
  return { Shop, AppInstallation, MetafieldDefinition, MetaobjectDefinition, Metaobject, Market, MarketWebPresence, ShopLocale, TranslatableResource, Translation, Taxonomy, TaxonomyCategory };
}

export function metaobjectAccessor() {
  return (m, field) => (field === null ? [m.displayName, m.handle] : field === 'handle' ? m.handle : field === 'display_name' ? m.displayName : field === 'id' ? String(m.num) : undefined);
}

export { filterBy, typed, count, metafieldView, metafieldLookup, metafieldsFilter };
