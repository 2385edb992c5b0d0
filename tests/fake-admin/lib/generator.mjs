// Deterministic catalogue generator. Products are built on demand from their
// index, so a store of 100,000 products holds only its index arrays.
import { makeCollection } from './records.mjs';
import { gid } from './gid.mjs';

function hash32(text) {
  let h = 2166136261;
  for (const ch of String(text)) { h ^= ch.codePointAt(0); h = Math.imul(h, 16777619); }
  return h >>> 0;
}

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ADJ = ['Classic', 'Organic', 'Vintage', 'Modern', 'Rustic', 'Soft', 'Bold', 'Everyday', 'Premium', 'Light'];
const NOUN = ['Shirt', 'Mug', 'Lamp', 'Scarf', 'Notebook', 'Backpack', 'Candle', 'Blanket', 'Bottle', 'Jacket'];
const VENDORS = ['Acme', 'Northwind', 'Globex', 'Initech', 'Umbrella'];
const TYPES = ['Apparel', 'Home', 'Stationery', 'Outdoor', 'Kitchen'];
const SIZES = ['XS', 'S', 'M', 'L', 'XL', 'XXL', '3XL'];
const COLORS = ['Red', 'Blue', 'Green', 'Black', 'White', 'Grey', 'Yellow'];
const MATERIALS = ['Cotton', 'Wool', 'Linen', 'Ceramic', 'Glass', 'Steel'];
export const GENERATED_BASE = 1_000_000;
const BASE_TIME = Date.parse('2024-01-01T00:00:00Z');
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

// A generated product from its index, and its handle, from plain values
// (no closures over the store), so another thread can build the same ones.
export function productMaker({ seed, variantsPer, imagesPer, withMetafields, seasonNums }) {
  const handleOf = (i) => `${ADJ[i % ADJ.length].toLowerCase()}-${NOUN[Math.floor(i / ADJ.length) % NOUN.length].toLowerCase()}-${i + 1}`;

  const product = (i) => {
    const r = rng(seed ^ Math.imul(i + 1, 2654435761));
    const num = GENERATED_BASE + i;
    const at = iso(BASE_TIME + i * 60_000);
    const title = `${ADJ[i % ADJ.length]} ${NOUN[Math.floor(i / ADJ.length) % NOUN.length]} ${i + 1}`;
    const nVariants = variantsPer;
    const useSize = nVariants > 1;
    const useColor = nVariants > SIZES.length;
    const options = [];
    const variants = [];
    for (let j = 0; j < nVariants; j += 1) {
      const selectedOptions = !useSize ? [{ name: 'Title', value: 'Default Title' }]
        : useColor ? [{ name: 'Size', value: SIZES[j % SIZES.length] }, { name: 'Color', value: COLORS[Math.floor(j / SIZES.length) % COLORS.length] }]
          : [{ name: 'Size', value: SIZES[j] }];
      const price = (5 + Math.floor(r() * 9500) / 100).toFixed(2);
      const vnum = num * 100 + j + 1;
      variants.push({
        num: vnum, title: selectedOptions.map((o) => o.value).join(' / '), sku: `SKU-${i + 1}-${j + 1}`,
        barcode: String(100000000000 + i * 100 + j), price, compareAtPrice: r() < 0.3 ? (Number(price) * 1.2).toFixed(2) : null,
        position: j + 1, taxable: true, inventoryQuantity: Math.floor(r() * 100), inventoryPolicy: 'DENY', selectedOptions,
        inventoryItem: { tracked: true, cost: (Number(price) / 2).toFixed(2), weight: { value: Math.round(r() * 2000) / 1000, unit: 'KILOGRAMS' }, requiresShipping: true },
        metafields: withMetafields && j === 0 ? [{ num: num * 100 + 60, namespace: 'custom', key: 'size_note', type: 'single_line_text_field', value: `Fits ${selectedOptions[0].value}`, createdAt: at, updatedAt: at }] : [],
        createdAt: at, updatedAt: at,
      });
      for (const so of selectedOptions) {
        let o = options.find((x) => x.name === so.name);
        if (!o) { o = { num: num * 100 + 90 + options.length, name: so.name, position: options.length + 1, values: [] }; options.push(o); }
        if (!o.values.some((v) => v.name === so.value)) o.values.push({ num: num * 1000 + o.values.length + 10 * o.position, name: so.value });
      }
    }
    const media = [];
    for (let k = 0; k < imagesPer; k += 1) {
      media.push({ num: num * 100 + 50 + k, alt: k === 0 ? title : null, url: `https://cdn.example.test/images/${i + 1}-${k + 1}.jpg`, width: 800, height: 800, status: 'READY', createdAt: at });
    }
    const metafields = [];
    if (withMetafields) {
      metafields.push({ num: num * 100 + 1, namespace: 'custom', key: 'material', type: 'single_line_text_field', value: MATERIALS[i % MATERIALS.length], createdAt: at, updatedAt: at });
      metafields.push({ num: num * 100 + 2, namespace: 'custom', key: 'care_guide', type: 'multi_line_text_field', value: 'Wash cold.\nDry flat.', createdAt: at, updatedAt: at });
      if (seasonNums.length) metafields.push({ num: num * 100 + 3, namespace: 'custom', key: 'season', type: 'metaobject_reference', value: gid('Metaobject', seasonNums[i % seasonNums.length]), createdAt: at, updatedAt: at });
      metafields.push({ num: num * 100 + 4, namespace: 'custom', key: 'rating', type: 'number_integer', value: String(1 + (i % 5)), createdAt: at, updatedAt: at });
    }
    return {
      num, title, handle: handleOf(i), vendor: VENDORS[i % VENDORS.length], productType: TYPES[i % TYPES.length],
      status: i % 10 === 9 ? 'DRAFT' : 'ACTIVE', descriptionHtml: `<p>${title} description.</p>`,
      tags: [`tag-${i % 7}`, i % 2 ? 'odd' : 'even'].sort(), createdAt: at, updatedAt: at, publishedAt: i % 10 === 9 ? null : at,
      templateSuffix: null, seo: { title: null, description: null }, categoryId: null, isGiftCard: false,
      options, variants, media, metafields,
    };
  };

  return { product, handleOf };
}

export function generateCatalogue(store, cfg = {}) {
  const seed = hash32(cfg.seed ?? 'quillnest');
  const count = cfg.products ?? 100;
  const variantsPer = Math.max(1, Math.min(49, cfg.variantsPerProduct ?? 3));
  const imagesPer = Math.max(0, Math.min(49, cfg.imagesPerProduct ?? 2));
  const withMetafields = cfg.metafields !== false;
  const metaobjectCount = cfg.metaobjects ?? 4;
  const collectionCount = cfg.collections ?? 4;

  // Definitions and metaobjects are small and held explicitly.
  const moDef = { num: store.newNum(), type: 'season', name: 'Season', displayNameKey: 'name',
    fieldDefinitions: [{ key: 'name', name: 'Name', type: 'single_line_text_field' }], createdAt: iso(BASE_TIME), updatedAt: iso(BASE_TIME) };
  store.metaobjectDefinitions.push(moDef);
  const seasons = [];
  for (let k = 0; k < metaobjectCount; k += 1) {
    const name = `Season ${k + 1}`;
    const mo = { num: store.newNum(), type: 'season', handle: `season-${k + 1}`, displayName: name,
      fields: [{ key: 'name', type: 'single_line_text_field', value: name }], updatedAt: iso(BASE_TIME) };
    store.metaobjects.push(mo);
    seasons.push(mo);
  }
  if (withMetafields) {
    const defs = [
      ['PRODUCT', 'custom', 'material', 'Material', 'single_line_text_field', []],
      ['PRODUCT', 'custom', 'care_guide', 'Care guide', 'multi_line_text_field', []],
      ['PRODUCT', 'custom', 'season', 'Season', 'metaobject_reference', [{ name: 'metaobject_definition_id', value: gid('MetaobjectDefinition', moDef.num) }]],
      ['PRODUCT', 'custom', 'rating', 'Rating', 'number_integer', []],
      ['PRODUCTVARIANT', 'custom', 'size_note', 'Size note', 'single_line_text_field', []],
      ['COLLECTION', 'custom', 'banner', 'Banner', 'single_line_text_field', []],
    ];
    for (const [ownerType, namespace, key, name, type, validations] of defs) {
      if (!store.definitionFor(ownerType, namespace, key)) {
        store.metafieldDefinitions.push({ num: store.newNum(), ownerType, namespace, key, name, description: null, type, validations, pinnedPosition: null });
      }
    }
  }

  const params = { seed, variantsPer, imagesPer, withMetafields, seasonNums: seasons.map((m) => m.num) };
  const { product, handleOf } = productMaker(params);
  store.products.attachGenerator({ base: GENERATED_BASE, count, product, handleOf, params });

  const customCount = Math.ceil(collectionCount / 2);
  for (let c = 0; c < collectionCount; c += 1) {
    const custom = c < customCount;
    const productNums = [];
    if (custom) for (let i = c; i < count; i += customCount) productNums.push(GENERATED_BASE + i);
    const col = makeCollection(store, {
      title: custom ? `Collection ${c + 1}` : `Tag ${c} collection`, handle: custom ? `collection-${c + 1}` : `tag-${c}-collection`,
      ruleSet: custom ? null : { appliedDisjunctively: false, rules: [{ column: 'TAG', relation: 'EQUALS', condition: `tag-${c % 7}` }] },
      updatedAt: iso(BASE_TIME),
      metafields: withMetafields ? [{ namespace: 'custom', key: 'banner', type: 'single_line_text_field', value: `Banner ${c + 1}` }] : [],
    });
    col.productNums = productNums;
    store.collections.set(col.num, col);
  }
}
