// Builders for the records the store holds, shared by seeding, the catalogue
// generator and the mutations.
import { gid } from './gid.mjs';
import { now, slugify } from './store.mjs';

export function makeMetafield(store, m, at = now()) {
  return {
    num: m.num ?? store.newNum(), namespace: m.namespace, key: m.key, type: m.type ?? 'single_line_text_field',
    value: typeof m.value === 'string' ? m.value : JSON.stringify(m.value), createdAt: m.createdAt ?? at, updatedAt: m.updatedAt ?? at,
  };
}

export function variantTitle(selectedOptions) {
  const t = selectedOptions.map((o) => o.value).join(' / ');
  return t || 'Default Title';
}

export function makeVariant(store, v, position, at = now()) {
  const selectedOptions = v.selectedOptions ?? Object.entries(v.options ?? {}).map(([name, value]) => ({ name, value }));
  const inv = v.inventoryItem ?? {};
  return {
    num: v.num ?? store.newNum(), title: variantTitle(selectedOptions), sku: v.sku ?? null, barcode: v.barcode ?? null,
    price: String(v.price ?? '0.00'), compareAtPrice: v.compareAtPrice == null ? null : String(v.compareAtPrice),
    position: v.position ?? position, taxable: v.taxable ?? true, inventoryQuantity: v.inventoryQuantity ?? 0,
    inventoryPolicy: v.inventoryPolicy ?? 'DENY', selectedOptions,
    inventoryItem: {
      tracked: inv.tracked ?? v.tracked ?? true, cost: inv.cost ?? v.cost ?? null,
      weight: inv.weight ?? (v.weight != null ? { value: Number(v.weight), unit: v.weightUnit ?? 'KILOGRAMS' } : { value: 0, unit: 'KILOGRAMS' }),
      requiresShipping: inv.requiresShipping ?? true,
    },
    metafields: (v.metafields ?? []).map((m) => makeMetafield(store, m, at)),
    createdAt: v.createdAt ?? at, updatedAt: v.updatedAt ?? at,
  };
}

export function makeMedia(store, m, at = now()) {
  return { num: m.num ?? store.newNum(), alt: m.alt ?? m.altText ?? null, url: m.url ?? m.src ?? m.originalSource,
    width: m.width ?? 800, height: m.height ?? 800, status: 'READY', createdAt: m.createdAt ?? at };
}

// Options are derived from the variants when the seed does not list them.
export function deriveOptions(store, variants, given) {
  if (given && given.length) {
    return given.map((o, i) => ({ num: o.num ?? store.newNum(), name: o.name, position: i + 1,
      values: (o.values ?? []).map((v) => ({ num: store.newNum(), name: typeof v === 'string' ? v : v.name })) }));
  }
  const opts = [];
  for (const v of variants) {
    for (const so of v.selectedOptions) {
      let o = opts.find((x) => x.name === so.name);
      if (!o) { o = { num: store.newNum(), name: so.name, position: opts.length + 1, values: [] }; opts.push(o); }
      if (!o.values.some((x) => x.name === so.value)) o.values.push({ num: store.newNum(), name: so.value });
    }
  }
  return opts;
}

export function makeProduct(store, p) {
  const at = p.createdAt ?? now();
  let variants = (p.variants ?? []).map((v, i) => makeVariant(store, v, i + 1, at));
  if (variants.length === 0) variants = [makeVariant(store, { options: { Title: 'Default Title' }, price: p.price ?? '0.00', sku: p.sku }, 1, at)];
  const options = deriveOptions(store, variants, p.options);
  const product = {
    num: p.num ?? store.newNum(), title: p.title ?? 'Untitled', handle: null,
    vendor: p.vendor ?? store.shop.name, productType: p.productType ?? '', status: p.status ?? 'ACTIVE',
    descriptionHtml: p.descriptionHtml ?? p.description ?? '', tags: [...(p.tags ?? [])].sort(),
    createdAt: at, updatedAt: p.updatedAt ?? at, publishedAt: p.publishedAt === undefined ? at : p.publishedAt,
    templateSuffix: p.templateSuffix ?? null, seo: { title: p.seo?.title ?? null, description: p.seo?.description ?? null },
    categoryId: p.categoryId ?? p.category ?? null, isGiftCard: !!p.isGiftCard,
    options, variants,
    media: (p.images ?? p.media ?? []).map((m) => makeMedia(store, m, at)),
    metafields: (p.metafields ?? []).map((m) => makeMetafield(store, m, at)),
  };
  product.handle = p.handle ?? store.uniqueHandle(product.title, product.num);
  return product;
}

export function makeCollection(store, c) {
  const at = c.updatedAt ?? now();
  return {
    num: c.num ?? store.newNum(), title: c.title ?? 'Untitled', handle: c.handle ?? slugify(c.title),
    descriptionHtml: c.descriptionHtml ?? '', sortOrder: c.sortOrder ?? 'BEST_SELLING', templateSuffix: c.templateSuffix ?? null,
    updatedAt: at, image: c.image ? { url: c.image.url ?? c.image.src, altText: c.image.altText ?? null } : null,
    seo: { title: c.seo?.title ?? null, description: c.seo?.description ?? null },
    metafields: (c.metafields ?? []).map((m) => makeMetafield(store, m, at)),
    ruleSet: c.ruleSet ? { appliedDisjunctively: !!c.ruleSet.appliedDisjunctively,
      rules: c.ruleSet.rules.map((r) => ({ column: r.column, relation: r.relation, condition: r.condition ?? '', conditionObjectId: r.conditionObjectId ?? null })) } : null,
    productNums: c.ruleSet ? [] : (c.products ?? []).map((x) => (typeof x === 'number' ? x : Number(String(x).split('/').pop()))),
  };
}

export const productId = (p) => gid('Product', p.num);
export const variantId = (v) => gid('ProductVariant', v.num);
