// Fills a store from seed data (JSON), and the default test stores.
import { Store } from './store.mjs';
import { makeProduct, makeCollection, makeMetafield } from './records.mjs';
import { generateCatalogue } from './generator.mjs';
import { gid } from './gid.mjs';
import { translatableResource, contentOf } from './resolvers/catalogue.mjs';

export const ALL_SCOPES = [
  'read_products', 'write_products', 'read_translations', 'write_translations', 'read_locales', 'write_locales',
  'read_markets', 'write_markets', 'read_metaobjects', 'write_metaobjects', 'read_metaobject_definitions',
  'write_metaobject_definitions', 'read_inventory', 'write_inventory', 'read_files', 'write_files',
];

const DEFAULT_TAXONOMY = [
  ['gid://shopify/TaxonomyCategory/aa', 'Apparel & Accessories', null],
  ['gid://shopify/TaxonomyCategory/aa-1', 'Clothing', 'gid://shopify/TaxonomyCategory/aa'],
  ['gid://shopify/TaxonomyCategory/aa-1-13', 'Clothing Tops', 'gid://shopify/TaxonomyCategory/aa-1'],
  ['gid://shopify/TaxonomyCategory/aa-1-13-8', 'Shirts', 'gid://shopify/TaxonomyCategory/aa-1-13'],
  ['gid://shopify/TaxonomyCategory/hg', 'Home & Garden', null],
  ['gid://shopify/TaxonomyCategory/hg-11', 'Kitchen & Dining', 'gid://shopify/TaxonomyCategory/hg'],
  ['gid://shopify/TaxonomyCategory/hg-11-10', 'Tableware', 'gid://shopify/TaxonomyCategory/hg-11'],
  ['gid://shopify/TaxonomyCategory/hg-11-10-5', 'Drinkware', 'gid://shopify/TaxonomyCategory/hg-11-10'],
  ['gid://shopify/TaxonomyCategory/hg-11-10-5-6', 'Mugs', 'gid://shopify/TaxonomyCategory/hg-11-10-5'],
];

export function taxonomyFrom(list) {
  const byId = new Map();
  const out = [];
  for (const entry of list) {
    const [id, name, parentId] = Array.isArray(entry) ? entry : [entry.id, entry.name, entry.parentId ?? null];
    const parent = parentId ? byId.get(parentId) : null;
    const c = { id, name, parentId, fullName: parent ? `${parent.fullName} > ${name}` : name, level: parent ? parent.level + 1 : 1, childrenIds: [] };
    if (parent) parent.childrenIds.push(id);
    byId.set(id, c);
    out.push(c);
  }
  return out;
}

export function applySeed(store, data = {}) {
  if (data.shop) Object.assign(store.shop, data.shop);
  for (const t of data.tokens ?? []) {
    store.tokens.set(t.token, { scopes: t.scopes ?? [...ALL_SCOPES], status: t.status ?? 200 });
  }
  if (data.locales) store.locales = data.locales.map((l) => ({ locale: l.locale, name: l.name ?? l.locale, primary: !!l.primary, published: l.published ?? true }));
  if (data.markets) store.markets = data.markets.map((m) => {
    const num = m.num ?? store.newNum();
    // [{ subfolderSuffix?, defaultLocale, alternateLocales? }]: where the market sells and in which languages.
    // Their ids derive from the market's, so the store's other ids stay as they were.
    const webPresences = (m.webPresences ?? []).map((w, i) => ({ num: num * 10 + i, subfolderSuffix: w.subfolderSuffix ?? null, defaultLocale: w.defaultLocale, alternateLocales: w.alternateLocales ?? [] }));
    return { num, name: m.name, handle: m.handle ?? m.name.toLowerCase().replace(/\W+/g, '-'), status: m.status ?? 'ACTIVE', type: m.type ?? 'REGION', webPresences };
  });
  if (data.taxonomy) store.taxonomy = taxonomyFrom(data.taxonomy);
  for (const d of data.metafieldDefinitions ?? []) {
    store.metafieldDefinitions.push({ num: d.num ?? store.newNum(), ownerType: d.ownerType ?? 'PRODUCT', namespace: d.namespace, key: d.key,
      name: d.name ?? d.key, description: d.description ?? null, type: d.type, validations: d.validations ?? [], pinnedPosition: d.pinnedPosition ?? null });
  }
  for (const d of data.metaobjectDefinitions ?? []) {
    store.metaobjectDefinitions.push({ num: d.num ?? store.newNum(), type: d.type, name: d.name ?? d.type, displayNameKey: d.displayNameKey ?? 'name',
      fieldDefinitions: d.fieldDefinitions ?? [{ key: 'name', name: 'Name', type: 'single_line_text_field' }] });
  }
  for (const m of data.metaobjects ?? []) {
    store.metaobjects.push({ num: m.num ?? store.newNum(), type: m.type, handle: m.handle, displayName: m.displayName ?? m.handle,
      fields: Object.entries(m.fields ?? {}).map(([key, value]) => ({ key, value: String(value), type: 'single_line_text_field' })), updatedAt: m.updatedAt ?? new Date().toISOString() });
  }
  if (data.generate) generateCatalogue(store, data.generate);
  for (const p of data.products ?? []) store.products.put(makeProduct(store, p));
  for (const c of data.collections ?? []) {
    const col = makeCollection(store, { ...c, products: [] });
    col.productNums = (c.products ?? []).map((ref) => (String(ref).startsWith('gid://') ? Number(String(ref).split('/').pop()) : store.products.byHandle(ref)?.num)).filter((n) => n != null);
    store.collections.set(col.num, col);
  }
  for (const t of data.translations ?? []) {
    // { resource: handle or gid, key, locale, value, marketId? }
    // The translation quotes the content it was made from (the live digest unless given), so it turns outdated when that content changes.
    const resourceId = String(t.resource).startsWith('gid://') ? t.resource : gid('Product', store.products.byHandle(t.resource)?.num);
    const res = translatableResource(store, resourceId);
    const live = res ? contentOf(store, res).find((c) => c.key === t.key)?.digest ?? null : null;
    store.translations.set(`${resourceId}|${t.locale}|${t.marketId ?? ''}|${t.key}`, {
      resourceId, key: t.key, locale: t.locale, marketId: t.marketId ?? null, value: t.value, digest: t.digest === undefined ? live : t.digest, updatedAt: t.updatedAt ?? '2024-06-01T00:00:00Z',
    });
  }
  if (data.bulk) Object.assign(store.bulk, data.bulk);
  return store;
}

export const DEFAULT_TOKEN = 'shpat_test_token';

const TEST_STORE = {
  shop: { name: 'Test Store', planName: 'Basic', currencyCode: 'USD', description: 'A store for tests', primaryDomainHost: 'shop.example-custom.com', customDomains: ['shop.example-custom.com'] },
  tokens: [
    { token: DEFAULT_TOKEN },
    { token: 'shpat_read_only', scopes: ['read_products', 'read_translations', 'read_locales', 'read_markets', 'read_metaobjects', 'read_metaobject_definitions'] },
    { token: 'shpat_no_scopes', scopes: [] },
  ],
  locales: [{ locale: 'en', name: 'English', primary: true, published: true }, { locale: 'fr', name: 'French', primary: false, published: true }, { locale: 'de', name: 'German', primary: false, published: false }],
  markets: [
    { name: 'United States', handle: 'us', webPresences: [{ defaultLocale: 'en', alternateLocales: ['fr'] }] },
    { name: 'Europe', handle: 'eu', webPresences: [{ subfolderSuffix: 'eu', defaultLocale: 'en', alternateLocales: ['fr', 'de'] }] },
  ],
  taxonomy: DEFAULT_TAXONOMY,
  metafieldDefinitions: [
    { ownerType: 'PRODUCT', namespace: 'custom', key: 'material', name: 'Material', type: 'single_line_text_field' },
    { ownerType: 'PRODUCT', namespace: 'custom', key: 'season', name: 'Season', type: 'metaobject_reference' },
    { ownerType: 'PRODUCT', namespace: 'custom', key: 'rating', name: 'Rating', type: 'number_integer' },
    { ownerType: 'PRODUCTVARIANT', namespace: 'custom', key: 'size_note', name: 'Size note', type: 'single_line_text_field' },
    { ownerType: 'COLLECTION', namespace: 'custom', key: 'banner', name: 'Banner', type: 'single_line_text_field' },
  ],
  metaobjectDefinitions: [{ type: 'season', name: 'Season' }],
  metaobjects: [
    { type: 'season', handle: 'summer', displayName: 'Summer', fields: { name: 'Summer' } },
    { type: 'season', handle: 'winter', displayName: 'Winter', fields: { name: 'Winter' } },
  ],
  products: [
    {
      title: 'Red Shirt', handle: 'red-shirt', vendor: 'Acme', productType: 'Shirts', tags: ['sale', 'summer'], descriptionHtml: '<p>A red shirt.</p>',
      categoryId: 'gid://shopify/TaxonomyCategory/aa-1-13-8',
      variants: [
        { options: { Size: 'S', Color: 'Red' }, sku: 'RS-S', price: '19.99', compareAtPrice: '24.99', inventoryQuantity: 5, weight: 0.2, weightUnit: 'KILOGRAMS', cost: '8.00' },
        { options: { Size: 'M', Color: 'Red' }, sku: 'RS-M', price: '19.99', inventoryQuantity: 7, weight: 0.25, weightUnit: 'KILOGRAMS' },
        { options: { Size: 'L', Color: 'Red' }, sku: 'RS-L', price: '21.99', inventoryQuantity: 0, weight: 0.3, weightUnit: 'KILOGRAMS',
          metafields: [{ namespace: 'custom', key: 'size_note', type: 'single_line_text_field', value: 'Runs large' }] },
      ],
      images: [{ url: 'https://cdn.example.test/red-shirt-1.jpg', alt: 'Front' }, { url: 'https://cdn.example.test/red-shirt-2.jpg', alt: null }],
      metafields: [{ namespace: 'custom', key: 'material', type: 'single_line_text_field', value: 'Cotton' }],
    },
    {
      title: 'Blue Mug', handle: 'blue-mug', vendor: 'Northwind', productType: 'Mugs', tags: ['kitchen'], descriptionHtml: '<p>Holds coffee.</p>',
      variants: [{ options: { Title: 'Default Title' }, sku: 'BM-1', price: '9.50', inventoryQuantity: 12 }],
      images: [{ url: 'https://cdn.example.test/blue-mug.jpg', alt: 'Mug' }],
      metafields: [{ namespace: 'custom', key: 'rating', type: 'number_integer', value: '4' }],
    },
    { title: 'Draft Lamp', handle: 'draft-lamp', vendor: 'Acme', productType: 'Lamps', status: 'DRAFT', tags: [], variants: [{ options: { Title: 'Default Title' }, sku: 'DL-1', price: '45.00' }] },
  ],
  collections: [
    { title: 'Summer Sale', handle: 'summer-sale', sortOrder: 'MANUAL', products: ['red-shirt', 'blue-mug'], metafields: [{ namespace: 'custom', key: 'banner', type: 'single_line_text_field', value: 'Hot deals' }] },
    { title: 'Acme Goods', handle: 'acme-goods', ruleSet: { appliedDisjunctively: false, rules: [{ column: 'VENDOR', relation: 'EQUALS', condition: 'Acme' }] } },
  ],
};

const OTHER_STORE = {
  shop: { name: 'Other Store', planName: 'Shopify Plus', currencyCode: 'EUR', description: null },
  tokens: [{ token: 'shpat_other_token' }],
  locales: [{ locale: 'de', name: 'German', primary: true }, { locale: 'en', name: 'English', primary: false }],
  markets: [{ name: 'Germany', handle: 'de' }],
  taxonomy: DEFAULT_TAXONOMY,
  products: [{ title: 'Wool Scarf', handle: 'wool-scarf', vendor: 'Globex', variants: [{ options: { Title: 'Default Title' }, sku: 'WS-1', price: '30.00' }] }],
};

export const DEFAULT_SEEDS = { 'test-store.myshopify.com': TEST_STORE, 'other-store.myshopify.com': OTHER_STORE };

export function buildStores(seeds = DEFAULT_SEEDS) {
  const stores = new Map();
  for (const [domain, data] of Object.entries(seeds)) stores.set(domain, applySeed(new Store(domain), data));
  return stores;
}

export { makeMetafield };
