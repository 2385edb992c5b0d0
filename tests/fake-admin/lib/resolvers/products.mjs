// Products, variants, inventory items and media.
import { gid, parseGid } from '../gid.mjs';
import { paginate, sortItems } from '../connection.mjs';
import { filterBy, idRanges } from '../search.mjs';
import { typed, money, count, stripHtml, metafieldView, metafieldLookup, metafieldsFilter } from './common.mjs';
import { collectionHasProduct } from './collections.mjs';

export const variantView = (v, p) => typed('ProductVariant', { v, p });
export const mediaView = (m, p) => typed('MediaImage', { m, p });

const isDefaultOnly = (p) => p.options.length === 1 && p.options[0].name === 'Title' && p.options[0].values.length <= 1
  && (p.options[0].values[0]?.name ?? 'Default Title') === 'Default Title';

const totalInventory = (p) => p.variants.reduce((a, v) => a + (v.inventoryQuantity ?? 0), 0);

// Search fields of the products query.
export function productAccessor(store) {
  const acc = (p, field) => {
    if (field === null) return [p.title, p.vendor, p.productType, ...p.tags, ...p.variants.map((v) => v.sku).filter(Boolean)];
    if (field.startsWith('metafields.')) {
      const rest = field.slice('metafields.'.length); const i = rest.indexOf('.');
      const m = p.metafields.find((x) => x.namespace === rest.slice(0, i) && x.key === rest.slice(i + 1));
      return m ? m.value : null;
    }
    switch (field) {
      case 'title': return p.title;
      case 'handle': return p.handle;
      case 'vendor': return p.vendor;
      case 'product_type': return p.productType;
      case 'status': return p.status;
      case 'tag': return p.tags;
      case 'tag_not': return p.tags;
      case 'sku': return p.variants.map((v) => v.sku).filter(Boolean);
      case 'barcode': return p.variants.map((v) => v.barcode).filter(Boolean);
      case 'id': case 'product_id': return String(p.num);
      case 'variant_id': return p.variants.map((v) => String(v.num));
      case 'gift_card': return String(!!p.isGiftCard);
      case 'inventory_total': return totalInventory(p);
      case 'created_at': return p.createdAt;
      case 'updated_at': return p.updatedAt;
      case 'published_at': return p.publishedAt;
      case 'published_status': return p.publishedAt ? 'published' : 'unpublished';
      case 'category_id': return p.categoryId ? p.categoryId.split('/').pop() : null;
      case 'collection_id': return [...store.collections.values()].filter((c) => collectionHasProduct(store, c, p)).map((c) => String(c.num));
      case 'price': return p.variants.map((v) => Number(v.price));
      default: return undefined;
    }
  };
  acc.wordFields = new Set(['title', 'vendor', 'product_type']);
  return acc;
}

const PRODUCT_SORT = {
  ID: (p) => p.num, TITLE: (p) => p.title.toLowerCase(), VENDOR: (p) => p.vendor.toLowerCase(), PRODUCT_TYPE: (p) => p.productType.toLowerCase(),
  CREATED_AT: (p) => p.createdAt, UPDATED_AT: (p) => p.updatedAt, PUBLISHED_AT: (p) => p.publishedAt, INVENTORY_TOTAL: totalInventory, RELEVANCE: (p) => p.num,
};

// The products of ascending id ranges, lazily, as a list source.
function idRangeList(table, ranges) {
  const order = table.order;
  const firstAtLeast = (v) => { let lo = 0; let hi = order.length; while (lo < hi) { const m = (lo + hi) >> 1; if (order[m] < v) lo = m + 1; else hi = m; } return lo; };
  const nums = [];
  for (const [lo, hi] of ranges) for (let i = firstAtLeast(lo); i < order.length && order[i] <= hi; i += 1) nums.push(order[i]);
  return {
    get length() { return nums.length; },
    slice: (a, b) => nums.slice(a, b).map((n) => table.get(n)),
    positionOfKey: (num) => { let lo = 0; let hi = nums.length - 1;
      while (lo <= hi) { const mid = (lo + hi) >> 1; if (nums[mid] === num) return mid; if (nums[mid] < num) lo = mid + 1; else hi = mid - 1; }
      return lo - 1; },
  };
}

// The product list for a query: the lazy table itself when nothing filters or
// sorts it, so paging a large generated catalogue stays cheap.
export function productList(ctx, args) {
  const { store } = ctx;
  const plain = (args.query == null || String(args.query).trim() === '') && (args.sortKey ?? 'ID') === 'ID' && !args.reverse;
  if (plain) return store.products;
  // Id ranges are read from the ordered ids, not by testing every product:
  // a few ranges of a large catalogue stay cheap to page and count.
  const ranges = (args.sortKey ?? 'ID') === 'ID' && !args.reverse ? idRanges(args.query) : null;
  if (ranges) return idRangeList(store.products, ranges);
  let items = filterBy(store.products.all(), args.query, productAccessor(store), ctx.searchWarnings);
  items = sortItems(items, args.sortKey ?? 'ID', args.reverse, PRODUCT_SORT);
  return items;
}

function mediaList(p, args) {
  let items = p.media;
  if (args.query != null) {
    // Every media item here is an image.
    items = filterBy(items, args.query, (m, f) => (f === 'media_type' ? 'IMAGE' : f === 'id' ? String(m.num) : f === null ? [m.alt ?? ''] : undefined));
  }
  if (args.reverse) items = [...items].reverse();
  return items;
}

const imageOf = (m) => (m ? { id: gid('ImageSource', m.num), url: m.url, altText: m.alt, width: m.width, height: m.height } : null);

export function productResolvers() {
  const Product = {
    id: (p) => gid('Product', p.num),
    legacyResourceId: (p) => String(p.num),
    description: (p, a) => { const t = stripHtml(p.descriptionHtml); return a.truncateAt ? t.slice(0, a.truncateAt) : t; },
    bodyHtml: (p) => p.descriptionHtml,
    seo: (p) => p.seo,
    totalInventory,
    totalVariants: (p) => p.variants.length,
    tracksInventory: (p) => p.variants.some((v) => v.inventoryItem.tracked),
    hasOnlyDefaultVariant: isDefaultOnly,
    hasOutOfStockVariants: (p) => p.variants.some((v) => (v.inventoryQuantity ?? 0) <= 0),
    isGiftCard: (p) => !!p.isGiftCard,
    onlineStoreUrl: () => null,
    onlineStorePreviewUrl: () => null,
    requiresSellingPlan: () => false,
    giftCardTemplateSuffix: () => null,
    category: (p, _a, ctx) => (p.categoryId ? ctx.store.taxonomyCategory(p.categoryId) : null),
    featuredImage: (p) => imageOf(p.media[0]),
    featuredMedia: (p) => (p.media[0] ? mediaView(p.media[0], p) : null),
    media: (p, args, ctx, info) => paginate(mediaList(p, args).map((m) => mediaView(m, p)), args, ctx, info, (x) => x.m.num),
    mediaCount: (p) => count(p.media.length),
    images: (p, args, ctx, info) => paginate(p.media.map(imageOf), args, ctx, info, (x) => Number(x.id.split('/').pop())),
    options: (p, a) => p.options.slice(0, a.first ?? undefined).map((o) => ({ ...o, __p: p })),
    variants: (p, args, ctx, info) => {
      let vs = p.variants;
      if ((args.sortKey ?? 'POSITION') === 'POSITION') vs = [...vs].sort((x, y) => x.position - y.position);
      if (args.reverse) vs = [...vs].reverse();
      return paginate(vs.map((v) => variantView(v, p)), args, ctx, info, (x) => x.v.num);
    },
    variantsCount: (p) => count(p.variants.length),
    priceRangeV2: (p, _a, ctx) => {
      const prices = p.variants.map((v) => Number(v.price));
      const pick = (fn) => money(ctx.store, p.variants[prices.indexOf(fn(...prices))]?.price ?? '0.0');
      return { minVariantPrice: pick(Math.min), maxVariantPrice: pick(Math.max) };
    },
    priceRange: (p, a, ctx, info) => Product.priceRangeV2(p, a, ctx, info),
    compareAtPriceRange: (p, _a, ctx) => {
      const vals = p.variants.map((v) => v.compareAtPrice).filter((x) => x != null);
      if (!vals.length) return null;
      const nums = vals.map(Number);
      return { minVariantCompareAtPrice: money(ctx.store, vals[nums.indexOf(Math.min(...nums))]), maxVariantCompareAtPrice: money(ctx.store, vals[nums.indexOf(Math.max(...nums))]) };
    },
    metafield: (p, a) => { const m = metafieldLookup(p.metafields, a); return m && metafieldView(m, gid('Product', p.num), 'PRODUCT'); },
    metafields: (p, args, ctx, info) => paginate(metafieldsFilter(p.metafields, args).map((m) => metafieldView(m, gid('Product', p.num), 'PRODUCT')), args, ctx, info, (x) => x.m.num),
    collections: (p, args, ctx, info) => paginate([...ctx.store.collections.values()].filter((c) => collectionHasProduct(ctx.store, c, p)), args, ctx, info),
    inCollection: (p, a, ctx) => { const c = ctx.store.collections.get(parseGid(a.id)?.num); return !!c && collectionHasProduct(ctx.store, c, p); },
    translations: (p, a, ctx) => ctx.translationsOf(gid('Product', p.num), a.locale, a.marketId),
  };

  const ProductOption = {
    id: (o) => gid('ProductOption', o.num),
    values: (o) => o.values.map((v) => v.name),
    optionValues: (o) => o.values.map((v) => ({ ...v, __o: o })),
    linkedMetafield: () => null,
    translations: () => [],
  };
  const ProductOptionValue = {
    id: (v) => gid('ProductOptionValue', v.num),
    hasVariants: (v) => v.__o.__p.variants.some((x) => x.selectedOptions.some((s) => s.name === v.__o.name && s.value === v.name)),
    linkedMetafieldValue: () => null,
    swatch: () => null,
    translations: () => [],
  };

  const ProductVariant = {
    id: (s) => gid('ProductVariant', s.v.num),
    legacyResourceId: (s) => String(s.v.num),
    title: (s) => s.v.title,
    displayName: (s) => `${s.p.title} - ${s.v.title}`,
    sku: (s) => s.v.sku,
    barcode: (s) => s.v.barcode,
    price: (s) => s.v.price,
    compareAtPrice: (s) => s.v.compareAtPrice,
    position: (s) => s.v.position,
    taxable: (s) => s.v.taxable,
    inventoryQuantity: (s) => s.v.inventoryQuantity,
    inventoryPolicy: (s) => s.v.inventoryPolicy,
    availableForSale: (s) => s.p.status === 'ACTIVE' && ((s.v.inventoryQuantity ?? 0) > 0 || s.v.inventoryPolicy === 'CONTINUE'),
    sellableOnlineQuantity: (s) => Math.max(0, s.v.inventoryQuantity ?? 0),
    requiresComponents: () => false,
    showUnitPrice: () => false,
    unitPrice: () => null,
    selectedOptions: (s) => s.v.selectedOptions.map((o) => {
      const opt = s.p.options.find((x) => x.name === o.name);
      const val = opt?.values.find((x) => x.name === o.value) ?? { num: 0, name: o.value };
      return { name: o.name, value: o.value, optionValue: { ...val, __o: { ...(opt ?? { name: o.name, values: [] }), __p: s.p } } };
    }),
    inventoryItem: (s) => typed('InventoryItem', { v: s.v, p: s.p }),
    product: (s) => typed('Product', s.p),
    createdAt: (s) => s.v.createdAt,
    updatedAt: (s) => s.v.updatedAt,
    media: (s, args, ctx, info) => paginate([], args, ctx, info),
    metafield: (s, a) => { const m = metafieldLookup(s.v.metafields, a); return m && metafieldView(m, gid('ProductVariant', s.v.num), 'PRODUCTVARIANT'); },
    metafields: (s, args, ctx, info) => paginate(metafieldsFilter(s.v.metafields, args).map((m) => metafieldView(m, gid('ProductVariant', s.v.num), 'PRODUCTVARIANT')), args, ctx, info, (x) => x.m.num),
    translations: (s, a, ctx) => ctx.translationsOf(gid('ProductVariant', s.v.num), a.locale, a.marketId),
  };

  const InventoryItem = {
    id: (s) => gid('InventoryItem', s.v.num),
    legacyResourceId: (s) => String(s.v.num),
    sku: (s) => s.v.sku,
    tracked: (s) => s.v.inventoryItem.tracked,
    requiresShipping: (s) => s.v.inventoryItem.requiresShipping,
    unitCost: (s, _a, ctx) => money(ctx.store, s.v.inventoryItem.cost),
    measurement: (s) => ({ id: gid('InventoryItemMeasurement', s.v.num), weight: s.v.inventoryItem.weight }),
    countryCodeOfOrigin: () => null,
    harmonizedSystemCode: () => null,
    provinceCodeOfOrigin: () => null,
    duplicateSkuCount: () => 0,
    createdAt: (s) => s.v.createdAt,
    updatedAt: (s) => s.v.updatedAt,
    variant: (s) => variantView(s.v, s.p),
  };

  const MediaImage = {
    id: (s) => gid('MediaImage', s.m.num),
    alt: (s) => s.m.alt,
    mediaContentType: () => 'IMAGE',
    status: (s) => s.m.status,
    fileStatus: () => 'READY',
    image: (s) => imageOf(s.m),
    preview: (s) => ({ image: imageOf(s.m), status: s.m.status }),
    mimeType: () => 'image/jpeg',
    mediaErrors: () => [],
    mediaWarnings: () => [],
    fileErrors: () => [],
    originalSource: (s) => ({ url: s.m.url, fileSize: null }),
    createdAt: (s) => s.m.createdAt,
    updatedAt: (s) => s.m.createdAt,
    translations: () => [],
  };

  const Image = {
    url: (i) => i.url,
    metafields: (i, args, ctx, info) => paginate([], args, ctx, info),
    metafield: () => null,
    translations: () => [],
    thumbhash: () => null,
  };

  return { Product, ProductOption, ProductOptionValue, ProductVariant, InventoryItem, MediaImage, Image };
}
