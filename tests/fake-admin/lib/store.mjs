// The in-memory store of one shop. Products may come from the lazy catalogue
// generator: a generated product is built on demand from its index and only
// kept in memory once a mutation changes it.
import crypto from 'node:crypto';
import { gid, parseGid } from './gid.mjs';

export const now = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
export const digestOf = (value) => crypto.createHash('sha256').update(String(value ?? '')).digest('hex');
export const clone = (x) => structuredClone(x);

export function slugify(text) {
  const s = String(text ?? '').toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return s || 'product';
}

class ProductTable {
  constructor(store) {
    this.store = store;
    this.gen = null; // { base, count, product(i) }
    this.overrides = new Map(); // num -> product record (created or changed)
    this.order = []; // live product numbers, ascending
    this.handles = new Map(); // handle -> num
    this.variantOwner = new Map(); // variant num -> product num (non-generated variants)
    this.mediaOwner = new Map();
  }

  attachGenerator(gen) {
    this.gen = gen;
    for (let i = 0; i < gen.count; i += 1) {
      const num = gen.base + i;
      this.order.push(num);
      this.handles.set(gen.handleOf(i), num);
    }
    // Seeded products may carry larger numbers than the generated ones.
    this.order.sort((a, b) => a - b);
  }

  get length() { return this.order.length; }
  slice(a, b) { return this.order.slice(a, b).map((n) => this.get(n)); }
  positionOfKey(num) {
    let lo = 0; let hi = this.order.length - 1;
    while (lo <= hi) { const mid = (lo + hi) >> 1; const v = this.order[mid];
      if (v === num) return mid; if (v < num) lo = mid + 1; else hi = mid - 1; }
    return lo - 1; // cursor of a deleted product: continue after its place
  }
  *values() { for (const n of this.order) yield this.get(n); }
  // The position of a live product, or -1.
  indexOfKey(num) { const p = this.positionOfKey(num); return p >= 0 && this.order[p] === num ? p : -1; }
  all() { return this.order.map((n) => this.get(n)); }

  isGenerated(num) { return this.gen && num >= this.gen.base && num < this.gen.base + this.gen.count; }
  has(num) { return this.overrides.has(num) || (this.isGenerated(num) && this.positionOfKey(num) >= 0 && this.order[this.positionOfKey(num)] === num); }
  get(num) {
    const o = this.overrides.get(num);
    if (o) return o;
    if (!this.isGenerated(num)) return null;
    const p = this.order[this.positionOfKey(num)] === num ? this.gen.product(num - this.gen.base) : null;
    return p;
  }
  byHandle(handle) { const n = this.handles.get(handle); return n === undefined ? null : this.get(n); }

  // Returns the product record that may be changed in place.
  writable(num) {
    if (this.overrides.has(num)) return this.overrides.get(num);
    const p = this.get(num);
    if (!p) return null;
    this.overrides.set(num, p);
    return p;
  }

  put(product) {
    const old = this.overrides.get(product.num) ?? null;
    if (old && old.handle !== product.handle) this.handles.delete(old.handle);
    if (!this.overrides.has(product.num) && !this.has(product.num)) {
      const pos = this.positionOfKey(product.num);
      this.order.splice(pos + 1, 0, product.num);
    }
    this.overrides.set(product.num, product);
    this.handles.set(product.handle, product.num);
    for (const v of product.variants) this.variantOwner.set(v.num, product.num);
    for (const m of product.media) this.mediaOwner.set(m.num, product.num);
  }

  reindex(product) {
    for (const [h, n] of this.handles) if (n === product.num && h !== product.handle) this.handles.delete(h);
    this.handles.set(product.handle, product.num);
    for (const v of product.variants) this.variantOwner.set(v.num, product.num);
    for (const m of product.media) this.mediaOwner.set(m.num, product.num);
  }

  remove(num) {
    const p = this.get(num);
    if (!p) return false;
    const pos = this.positionOfKey(num);
    if (this.order[pos] === num) this.order.splice(pos, 1);
    this.overrides.delete(num);
    if (this.handles.get(p.handle) === num) this.handles.delete(p.handle);
    return true;
  }

  ownerOfVariant(vnum) {
    const owner = this.variantOwner.get(vnum) ?? (this.gen ? Math.floor(vnum / 100) : undefined);
    const p = owner === undefined ? null : this.get(owner);
    const v = p?.variants.find((x) => x.num === vnum);
    return v ? { product: p, variant: v } : null;
  }

  ownerOfMedia(mnum) {
    const owner = this.mediaOwner.get(mnum) ?? (this.gen ? Math.floor(mnum / 100) : undefined);
    const p = owner === undefined ? null : this.get(owner);
    const m = p?.media.find((x) => x.num === mnum);
    return m ? { product: p, media: m } : null;
  }
}

// Translations by "resourceId|locale|marketId|key", each resource's also
// kept apart in the same order: a resource's translations are read without
// a scan of the whole store's, so a bulk read costs what the store holds.
class TranslationTable extends Map {
  #byResource = new Map(); // resourceId -> Map(key -> translation)

  set(key, t) {
    const old = super.get(key);
    if (old && old.resourceId !== t.resourceId) this.#forget(key, old);
    super.set(key, t);
    let own = this.#byResource.get(t.resourceId);
    if (!own) { own = new Map(); this.#byResource.set(t.resourceId, own); }
    own.set(key, t);
    return this;
  }

  delete(key) {
    const old = super.get(key);
    if (old) this.#forget(key, old);
    return super.delete(key);
  }

  clear() { this.#byResource.clear(); super.clear(); }

  // [key, translation] of one resource, in the order the table holds them.
  ofResource(resourceId) { return [...(this.#byResource.get(resourceId) ?? [])]; }

  #forget(key, t) {
    const own = this.#byResource.get(t.resourceId);
    if (!own) return;
    own.delete(key);
    if (own.size === 0) this.#byResource.delete(t.resourceId);
  }
}

export class Store {
  constructor(domain) {
    this.domain = domain;
    this.nextNumber = 1_000_000_000_000;
    this.shop = {
      num: 1, name: 'Test Store', myshopifyDomain: domain, planName: 'Basic', currencyCode: 'USD',
      description: null, primaryDomainHost: domain, customDomains: [], email: 'owner@example.com',
    };
    this.tokens = new Map(); // token -> { scopes: [...], status: 200|401|403 }
    this.products = new ProductTable(this);
    this.collections = new Map(); // num -> collection
    this.metafieldDefinitions = [];
    this.metaobjectDefinitions = [];
    this.metaobjects = [];
    this.markets = [];
    this.locales = [];
    this.translations = new TranslationTable();
    this.taxonomy = [];
    this.bulkOperations = [];
    this.stagedUploads = new Map(); // key -> { secret, content, uploadedAt }
    this.bulk = { mode: 'auto', maxConcurrent: 5 };
    // The platform's usual bucket, on as a real store has it.
    // What it answered, refused and charged, for benchmarks.
    this.rateLimit = { enabled: true, maximumAvailable: 2000, restoreRate: 100, available: 2000, manualClock: false, at: Date.now(), answered: 0, throttled: 0, spent: 0 };
    this.costLimit = 1000;
    // How many times a smart collection's members were computed (each a pass over the catalogue).
    this.smartMembersRead = 0;
  }

  newNum() { this.nextNumber += 1; return this.nextNumber; }

  // The object behind a global id, with its GraphQL type name.
  findNode(id) {
    const g = parseGid(id);
    if (!g) return null;
    const { type, num } = g;
    switch (type) {
      case 'Product': { const p = this.products.get(num); return p && { type, record: p }; }
      case 'ProductVariant': { const o = this.products.ownerOfVariant(num); return o && { type, record: o.variant, product: o.product }; }
      case 'InventoryItem': { const o = this.products.ownerOfVariant(num); return o && { type, record: o.variant, product: o.product }; }
      case 'MediaImage': { const o = this.products.ownerOfMedia(num); return o && { type, record: o.media, product: o.product }; }
      case 'Collection': { const c = this.collections.get(num); return c && { type, record: c }; }
      case 'Metaobject': { const m = this.metaobjects.find((x) => x.num === num); return m && { type, record: m }; }
      case 'MetaobjectDefinition': { const m = this.metaobjectDefinitions.find((x) => x.num === num); return m && { type, record: m }; }
      case 'MetafieldDefinition': { const m = this.metafieldDefinitions.find((x) => x.num === num); return m && { type, record: m }; }
      case 'Market': { const m = this.markets.find((x) => x.num === num); return m && { type, record: m }; }
      case 'BulkOperation': { const b = this.bulkOperations.find((x) => x.num === num); return b && { type, record: b }; }
      case 'TaxonomyCategory': return null;
      case 'Shop': return num === this.shop.num ? { type, record: this.shop } : null;
      default: return null;
    }
  }

  taxonomyCategory(id) { return this.taxonomy.find((c) => c.id === id) ?? null; }

  definitionFor(ownerType, namespace, key) {
    return this.metafieldDefinitions.find((d) => d.ownerType === ownerType && d.namespace === namespace && d.key === key) ?? null;
  }

  uniqueHandle(base, exceptNum) {
    let handle = slugify(base);
    let n = 1;
    const taken = (h) => { const p = this.products.handles.get(h); return p !== undefined && p !== exceptNum; };
    const start = handle;
    while (taken(handle)) { handle = `${start}-${n}`; n += 1; }
    return handle;
  }

  productGid(p) { return gid('Product', p.num); }
}
