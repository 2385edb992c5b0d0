// Product, metafield, collection and translation mutations.
import { gid, parseGid } from '../gid.mjs';
import { now, digestOf, slugify } from '../store.mjs';
import { makeProduct, makeVariant, makeMedia, makeCollection, variantTitle } from '../records.mjs';
import { typed, userError } from './common.mjs';
import { resolveMetafieldInput, upsertMetafield } from './metafield-values.mjs';
import { metafieldView } from './common.mjs';
import { translatableResource, contentOf } from './catalogue.mjs';

const MAX_VARIANTS = 2048;
const MAX_OPTIONS = 3;

function ownerOf(store, ownerId) {
  const n = store.findNode(ownerId);
  if (!n) return null;
  switch (n.type) {
    case 'Product': return { list: () => store.products.writable(n.record.num).metafields, ownerType: 'PRODUCT', touch: () => { store.products.writable(n.record.num).updatedAt = now(); } };
    case 'ProductVariant': return { list: () => store.products.writable(n.product.num).variants.find((v) => v.num === n.record.num).metafields, ownerType: 'PRODUCTVARIANT', touch: () => {} };
    case 'Collection': return { list: () => n.record.metafields, ownerType: 'COLLECTION', touch: () => { n.record.updatedAt = now(); } };
    case 'Shop': return { list: () => (store.shop.metafields ??= []), ownerType: 'SHOP', touch: () => {} };
    default: return null;
  }
}

function productSet(_r, args, ctx) {
  const { store } = ctx;
  const input = args.input;
  const ident = args.identifier ?? {};
  const errors = [];
  const err = (field, message, code) => errors.push(userError(field, message, code));
  const fail = () => ({ product: null, productSetOperation: null, userErrors: errors });

  let existing = null;
  const idArg = ident.id ?? input.id;
  if (idArg != null) {
    const g = parseGid(idArg);
    existing = g?.type === 'Product' ? store.products.get(g.num) : null;
    if (!existing) { err(ident.id != null ? ['identifier', 'id'] : ['input', 'id'], 'Product does not exist', 'PRODUCT_DOES_NOT_EXIST'); return fail(); }
  } else if (ident.customId != null) {
    err(['identifier', 'customId'], 'The test store does not support customId identifiers', 'INVALID_INPUT'); return fail();
  } else if (ident.handle != null) {
    existing = store.products.byHandle(ident.handle);
  }
  const creating = !existing;
  if (creating && (input.title == null || input.title.trim() === '')) err(['input', 'title'], "Title can't be blank", 'INVALID_PRODUCT');

  const wantHandle = input.handle ?? (creating ? ident.handle : undefined);
  if (wantHandle != null) {
    const holder = store.products.handles.get(wantHandle);
    if (holder !== undefined && holder !== existing?.num) err(['input', 'handle'], `Handle '${wantHandle}' already in use. Please provide a new handle.`, 'HANDLE_NOT_UNIQUE');
  }
  if (input.category != null && !store.taxonomyCategory(input.category)) err(['input', 'category'], 'Category does not exist', 'INVALID_INPUT');

  // Options: the new list, or the product's current one.
  let options = null;
  if (input.productOptions != null) {
    if (input.productOptions.length > MAX_OPTIONS) err(['input', 'productOptions'], `Can only specify a maximum of ${MAX_OPTIONS} options`, 'OPTIONS_OVER_LIMIT');
    const names = new Set();
    input.productOptions.forEach((o, i) => {
      if (!o.name) err(['input', 'productOptions', String(i), 'name'], "Name can't be blank", 'INVALID_INPUT');
      if (names.has(o.name)) err(['input', 'productOptions', String(i), 'name'], `Duplicated option name '${o.name}'`, 'DUPLICATED_OPTION_NAME');
      names.add(o.name);
      if (!o.values || o.values.length === 0) err(['input', 'productOptions', String(i), 'values'], 'Option values missing', 'OPTION_VALUES_MISSING');
    });
    options = input.productOptions.map((o, i) => {
      const old = existing?.options.find((x) => (o.id != null && gid('ProductOption', x.num) === o.id) || x.name === o.name);
      return { num: old?.num ?? store.newNum(), name: o.name, position: i + 1,
        values: (o.values ?? []).map((v) => ({ num: old?.values.find((x) => x.name === v.name)?.num ?? store.newNum(), name: v.name })) };
    });
  } else if (existing) {
    options = existing.options;
  } else if (input.variants != null) {
    err(['input', 'productOptions'], 'Product options input is required when creating variants', 'PRODUCT_OPTIONS_INPUT_MISSING');
  }

  // Variants: every entry must name one value of each option.
  const combos = new Set();
  if (input.variants != null && options) {
    if (input.variants.length > MAX_VARIANTS) err(['input', 'variants'], `Only ${MAX_VARIANTS} variants are allowed per product`, 'VARIANTS_OVER_LIMIT');
    input.variants.forEach((v, i) => {
      const at = ['input', 'variants', String(i)];
      if (v.id != null && !existing?.variants.some((x) => gid('ProductVariant', x.num) === v.id)) err([...at, 'id'], 'Product variant does not exist', 'PRODUCT_VARIANT_DOES_NOT_EXIST');
      const chosen = new Map();
      v.optionValues.forEach((ov, j) => {
        const opt = options.find((o) => (ov.optionName != null && o.name === ov.optionName) || (ov.optionId != null && gid('ProductOption', o.num) === ov.optionId));
        if (!opt) { err([...at, 'optionValues', String(j)], `Option '${ov.optionName ?? ov.optionId}' does not exist`, 'OPTION_DOES_NOT_EXIST'); return; }
        if (!opt.values.some((x) => x.name === ov.name || (ov.id != null && gid('ProductOptionValue', x.num) === ov.id))) {
          err([...at, 'optionValues', String(j)], `Option value '${ov.name}' does not exist for option '${opt.name}'`, 'OPTION_VALUE_DOES_NOT_EXIST'); return;
        }
        chosen.set(opt.name, ov.name ?? opt.values.find((x) => gid('ProductOptionValue', x.num) === ov.id).name);
      });
      const missing = options.filter((o) => !chosen.has(o.name));
      if (missing.length) err([...at, 'optionValues'], `Option values missing for option${missing.length > 1 ? 's' : ''}: ${missing.map((o) => o.name).join(', ')}`, 'OPTION_VALUES_MISSING');
      const key = options.map((o) => chosen.get(o.name)).join(' / ');
      if (!missing.length && combos.has(key)) err([...at, 'optionValues'], `The variant '${key}' already exists.`, 'DUPLICATED_OPTION_VALUE');
      combos.add(key);
      (v.metafields ?? []).forEach((m, k) => { const r = resolveMetafieldInput(store, 'PRODUCTVARIANT', m, [...at, 'metafields', String(k)]); if (r.error) err(r.error.field, r.error.message, 'INVALID_METAFIELD'); });
    });
  } else if (input.productOptions != null && existing) {
    // Options changed without variants: every current variant must still fit.
    for (const v of existing.variants) {
      if (!v.selectedOptions.every((so) => options.some((o) => o.name === so.name && o.values.some((x) => x.name === so.value))) || v.selectedOptions.length !== options.length) {
        err(['input', 'variants'], 'Variants input is required when the product options no longer fit the existing variants', 'VARIANTS_INPUT_MISSING');
        break;
      }
    }
  }
  (input.metafields ?? []).forEach((m, k) => { const r = resolveMetafieldInput(store, 'PRODUCT', m, ['input', 'metafields', String(k)]); if (r.error) err(r.error.field, r.error.message, 'INVALID_METAFIELD'); });
  (input.files ?? []).forEach((f, k) => {
    if (f.id != null) { if (!existing?.media.some((m) => gid('MediaImage', m.num) === f.id)) err(['input', 'files', String(k), 'id'], 'File does not exist', 'INVALID_INPUT'); }
    else if (!f.originalSource) err(['input', 'files', String(k), 'originalSource'], "Original source can't be blank", 'INVALID_INPUT');
  });
  (input.collections ?? []).forEach((c, k) => { if (!store.collections.get(parseGid(c)?.num)) err(['input', 'collections', String(k)], 'Collection does not exist', 'INVALID_INPUT'); });
  if (errors.length) return fail();

  // Apply.
  const at = now();
  let p;
  if (creating) {
    p = makeProduct(store, { title: input.title, handle: wantHandle ?? store.uniqueHandle(input.title), variants: [], options: [] });
    p.createdAt = at;
  } else {
    p = store.products.writable(existing.num);
  }
  for (const k of ['title', 'vendor', 'productType', 'status', 'descriptionHtml', 'templateSuffix']) if (input[k] !== undefined && input[k] !== null) p[k] = input[k];
  if (wantHandle != null) p.handle = wantHandle;
  if (input.tags != null) p.tags = [...new Set(input.tags.map((t) => t.trim()).filter(Boolean))].sort();
  if (input.seo != null) p.seo = { title: input.seo.title ?? p.seo.title, description: input.seo.description ?? p.seo.description };
  if (input.category !== undefined) p.categoryId = input.category;
  if (options) p.options = options;

  if (input.variants != null) {
    const next = input.variants.map((v, i) => {
      const old = v.id != null ? p.variants.find((x) => gid('ProductVariant', x.num) === v.id) : null;
      const variant = old ?? makeVariant(store, { price: '0.00' }, i + 1, at);
      const selected = options.map((o) => ({ name: o.name, value: v.optionValues.find((ov) => ov.optionName === o.name || ov.optionId === gid('ProductOption', o.num))?.name ?? o.values[0].name }));
      variant.selectedOptions = selected;
      variant.title = variantTitle(selected);
      for (const k of ['sku', 'barcode', 'taxable', 'inventoryPolicy']) if (v[k] !== undefined && v[k] !== null) variant[k] = v[k];
      if (v.price != null) variant.price = String(v.price);
      if (v.compareAtPrice !== undefined) variant.compareAtPrice = v.compareAtPrice == null ? null : String(v.compareAtPrice);
      if (v.inventoryQuantities != null) variant.inventoryQuantity = v.inventoryQuantities.reduce((a, q) => a + q.quantity, 0);
      const inv = v.inventoryItem;
      if (inv) {
        if (inv.cost !== undefined) variant.inventoryItem.cost = inv.cost == null ? null : String(inv.cost);
        if (inv.tracked != null) variant.inventoryItem.tracked = inv.tracked;
        if (inv.requiresShipping != null) variant.inventoryItem.requiresShipping = inv.requiresShipping;
        if (inv.sku != null) variant.sku = inv.sku;
        if (inv.measurement?.weight) variant.inventoryItem.weight = { value: inv.measurement.weight.value, unit: inv.measurement.weight.unit };
      }
      for (const m of v.metafields ?? []) {
        const r = resolveMetafieldInput(store, 'PRODUCTVARIANT', m, []);
        upsertMetafield(store, variant.metafields, { namespace: r.namespace, key: m.key, type: r.type, value: m.value });
      }
      variant.updatedAt = at;
      return { variant, order: v.position ?? i + 1, i };
    });
    next.sort((a, b) => a.order - b.order || a.i - b.i);
    p.variants = next.map((x, i) => { x.variant.position = i + 1; return x.variant; });
  }
  if (p.variants.length === 0) {
    if (p.options.length === 0) p.options = [{ num: store.newNum(), name: 'Title', position: 1, values: [{ num: store.newNum(), name: 'Default Title' }] }];
    const selected = p.options.map((o) => ({ name: o.name, value: o.values[0].name }));
    p.variants = [makeVariant(store, { selectedOptions: selected, price: '0.00' }, 1, at)];
  }
  // Option values that no variant uses any more are dropped, as the platform does.
  for (const o of p.options) o.values = o.values.filter((val) => p.variants.some((v) => v.selectedOptions.some((s) => s.name === o.name && s.value === val.name)));

  if (input.files != null) {
    p.media = input.files.map((f) => {
      if (f.id != null) { const m = p.media.find((x) => gid('MediaImage', x.num) === f.id); if (f.alt != null) m.alt = f.alt; return m; }
      return makeMedia(store, { url: f.originalSource, alt: f.alt ?? null }, at);
    });
  }
  if (input.metafields != null) {
    const keep = [];
    for (const m of input.metafields) {
      const r = resolveMetafieldInput(store, 'PRODUCT', m, []);
      keep.push(upsertMetafield(store, p.metafields, { namespace: r.namespace, key: m.key, type: r.type, value: m.value }));
    }
    p.metafields = keep;
  }
  p.updatedAt = at;
  if (creating) store.products.put(p); else store.products.reindex(p);
  if (input.collections != null) {
    const wanted = new Set(input.collections.map((c) => parseGid(c).num));
    for (const c of store.collections.values()) {
      if (c.ruleSet) continue;
      const has = c.productNums.includes(p.num);
      if (wanted.has(c.num) && !has) c.productNums.push(p.num);
      if (!wanted.has(c.num) && has) c.productNums = c.productNums.filter((n) => n !== p.num);
    }
  }
  if (args.synchronous === false) {
    return { product: null, userErrors: [], productSetOperation: typed('ProductSetOperation', { id: gid('ProductSetOperation', store.newNum()), status: 'COMPLETE', product: p, userErrors: [] }) };
  }
  return { product: p, productSetOperation: null, userErrors: [] };
}

function productDelete(_r, args, ctx) {
  const { store } = ctx;
  const g = parseGid(args.input.id);
  const p = g?.type === 'Product' ? store.products.get(g.num) : null;
  if (!p) return { deletedProductId: null, productDeleteOperation: null, shop: store.shop, userErrors: [userError(['id'], 'Product does not exist')] };
  store.products.remove(p.num);
  for (const c of store.collections.values()) if (!c.ruleSet) c.productNums = c.productNums.filter((n) => n !== p.num);
  return { deletedProductId: gid('Product', p.num), productDeleteOperation: null, shop: store.shop, userErrors: [] };
}

function productVariantsBulkDelete(_r, args, ctx) {
  const { store } = ctx;
  const g = parseGid(args.productId);
  const found = g?.type === 'Product' ? store.products.get(g.num) : null;
  if (!found) return { product: null, userErrors: [userError(['productId'], 'Product does not exist', 'PRODUCT_DOES_NOT_EXIST')] };
  const nums = args.variantsIds.map((id) => parseGid(id)?.num);
  if (nums.some((n) => !found.variants.some((v) => v.num === n))) {
    return { product: null, userErrors: [userError(['variantsIds'], 'At least one variant does not belong to the product', 'AT_LEAST_ONE_VARIANT_DOES_NOT_BELONG_TO_THE_PRODUCT')] };
  }
  if (nums.length >= found.variants.length) {
    return { product: null, userErrors: [userError(['variantsIds'], 'Cannot delete the last variant of a product', 'CANNOT_DELETE_LAST_VARIANT')] };
  }
  const p = store.products.writable(found.num);
  p.variants = p.variants.filter((v) => !nums.includes(v.num));
  p.variants.forEach((v, i) => { v.position = i + 1; });
  for (const o of p.options) o.values = o.values.filter((val) => p.variants.some((v) => v.selectedOptions.some((s) => s.name === o.name && s.value === val.name)));
  p.updatedAt = now();
  return { product: p, userErrors: [] };
}

const METAFIELDS_SET_LIMIT = 25;

function metafieldsSet(_r, args, ctx) {
  const { store } = ctx;
  const list = args.metafields;
  if (list.length > METAFIELDS_SET_LIMIT) {
    return { metafields: null, userErrors: [{ field: ['metafields'], message: `Exceeded the maximum metafields input limit of ${METAFIELDS_SET_LIMIT}.`, code: 'LESS_THAN_OR_EQUAL_TO', elementIndex: null }] };
  }
  const errors = [];
  const plan = [];
  list.forEach((m, i) => {
    const owner = ownerOf(store, m.ownerId);
    if (!owner) { errors.push({ field: ['metafields', String(i), 'ownerId'], message: 'Owner does not exist.', code: 'INVALID', elementIndex: i }); return; }
    const r = resolveMetafieldInput(store, owner.ownerType, m, ['metafields', String(i)]);
    if (r.error) { errors.push({ ...r.error, elementIndex: i }); return; }
    if (m.compareDigest !== undefined) {
      const cur = owner.list().find((x) => x.namespace === r.namespace && x.key === m.key);
      if ((cur ? digestOf(cur.value) : null) !== m.compareDigest) {
        errors.push({ field: ['metafields', String(i)], message: 'The resource has been updated since it was loaded. Try again with an updated `compareDigest` value.', code: 'STALE_OBJECT', elementIndex: i });
        return;
      }
    }
    plan.push({ owner, r, m });
  });
  if (errors.length) return { metafields: null, userErrors: errors };
  const out = plan.map(({ owner, r, m }) => {
    const rec = upsertMetafield(store, owner.list(), { namespace: r.namespace, key: m.key, type: r.type, value: m.value });
    owner.touch();
    return metafieldView(rec, m.ownerId, owner.ownerType);
  });
  return { metafields: out, userErrors: [] };
}

function checkCollectionInput(store, input, errors, creatingSmart) {
  if (input.ruleSet?.rules) {
    input.ruleSet.rules.forEach((r, i) => {
      if (r.column === 'PRODUCT_METAFIELD_DEFINITION' || r.column === 'VARIANT_METAFIELD_DEFINITION') {
        const d = r.conditionObjectId && store.metafieldDefinitions.find((x) => gid('MetafieldDefinition', x.num) === r.conditionObjectId);
        if (!d) errors.push(userError(['ruleSet', 'rules', String(i), 'conditionObjectId'], 'Condition object must be a metafield definition of this store'));
      }
    });
  }
  if (creatingSmart && input.products?.length) errors.push(userError(['products'], "Products can't be added to a smart collection"));
  (input.metafields ?? []).forEach((m, k) => { const r = resolveMetafieldInput(store, 'COLLECTION', m, ['metafields', String(k)]); if (r.error) errors.push(userError(r.error.field, r.error.message)); });
}

function applyCollectionInput(store, c, input) {
  for (const k of ['title', 'descriptionHtml', 'sortOrder', 'templateSuffix']) if (input[k] != null) c[k] = input[k];
  if (input.handle != null) c.handle = input.handle;
  if (input.image !== undefined) c.image = input.image ? { url: input.image.src ?? c.image?.url, altText: input.image.altText ?? null } : null;
  if (input.seo != null) c.seo = { title: input.seo.title ?? c.seo.title, description: input.seo.description ?? c.seo.description };
  if (input.ruleSet != null) c.ruleSet = { appliedDisjunctively: input.ruleSet.appliedDisjunctively, rules: (input.ruleSet.rules ?? []).map((r) => ({ column: r.column, relation: r.relation, condition: r.condition, conditionObjectId: r.conditionObjectId ?? null })) };
  for (const m of input.metafields ?? []) {
    const r = resolveMetafieldInput(store, 'COLLECTION', m, []);
    upsertMetafield(store, c.metafields, { namespace: r.namespace, key: m.key, type: r.type, value: m.value });
  }
  c.updatedAt = now();
}

function collectionCreate(_r, { input }, ctx) {
  const { store } = ctx;
  const errors = [];
  if (input.id != null) errors.push(userError(['id'], 'Id cannot be specified when creating a collection'));
  if (!input.title) errors.push(userError(['title'], "Title can't be blank"));
  checkCollectionInput(store, input, errors, input.ruleSet != null);
  const nums = (input.products ?? []).map((id) => parseGid(id)?.num);
  nums.forEach((n, i) => { if (!store.products.get(n)) errors.push(userError(['products', String(i)], 'Product does not exist')); });
  if (errors.length) return { collection: null, userErrors: errors };
  let handle = slugify(input.handle ?? input.title);
  const taken = (h) => [...store.collections.values()].some((x) => x.handle === h);
  for (let i = 1, base = handle; taken(handle); i += 1) handle = `${base}-${i}`;
  const c = makeCollection(store, { title: input.title, handle, sortOrder: input.ruleSet ? 'BEST_SELLING' : 'MANUAL' });
  applyCollectionInput(store, c, { ...input, handle });
  c.productNums = input.ruleSet ? [] : nums;
  store.collections.set(c.num, c);
  return { collection: c, userErrors: [] };
}

function collectionUpdate(_r, { input }, ctx) {
  const { store } = ctx;
  const c = input.id != null ? store.collections.get(parseGid(input.id)?.num) : null;
  if (!c) return { collection: null, job: null, userErrors: [userError(['id'], 'Collection does not exist')] };
  const errors = [];
  if (input.products != null) errors.push(userError(['products'], 'Products can only be set when creating a collection. Use collectionAddProducts and collectionRemoveProducts to change the products of an existing collection.'));
  if (input.ruleSet != null && !c.ruleSet) errors.push(userError(['ruleSet'], 'Cannot update rule set of a custom collection'));
  checkCollectionInput(store, input, errors, false);
  if (errors.length) return { collection: null, job: null, userErrors: errors };
  applyCollectionInput(store, c, input);
  return { collection: c, job: null, userErrors: [] };
}

function collectionDelete(_r, { input }, ctx) {
  const { store } = ctx;
  const num = parseGid(input.id)?.num;
  if (!store.collections.has(num)) return { deletedCollectionId: null, shop: store.shop, userErrors: [userError(['id'], 'Collection does not exist')] };
  store.collections.delete(num);
  return { deletedCollectionId: gid('Collection', num), shop: store.shop, userErrors: [] };
}

function translationsRegister(_r, { resourceId, translations }, ctx) {
  const { store } = ctx;
  const res = translatableResource(store, resourceId);
  if (!res) return { translations: null, userErrors: [userError(['resourceId'], `Resource ${resourceId} does not exist`, 'RESOURCE_NOT_FOUND')] };
  const content = new Map(contentOf(store, res).map((c) => [c.key, c]));
  const primary = store.locales.find((l) => l.primary)?.locale;
  const errors = [];
  translations.forEach((t, i) => {
    const at = ['translations', String(i)];
    const locale = store.locales.find((l) => l.locale === t.locale);
    if (!locale || t.locale === primary) errors.push(userError([...at, 'locale'], `Locale ${t.locale} is not a valid locale for this shop`, 'INVALID_LOCALE_FOR_SHOP'));
    const c = content.get(t.key);
    if (!c) errors.push(userError([...at, 'key'], `Key ${t.key} is not a valid translatable field`, 'INVALID_KEY_FOR_MODEL'));
    else if (c.digest !== t.translatableContentDigest) errors.push(userError([...at, 'translatableContentDigest'], 'Translatable content hash is invalid', 'INVALID_TRANSLATABLE_CONTENT'));
    if (t.value === '') errors.push(userError([...at, 'value'], "Value can't be blank", 'BLANK'));
    if (t.marketId != null && !store.markets.some((m) => gid('Market', m.num) === t.marketId)) errors.push(userError([...at, 'marketId'], 'Market does not exist', 'MARKET_DOES_NOT_EXIST'));
  });
  if (errors.length) return { translations: null, userErrors: errors };
  const at = now();
  const out = translations.map((t) => {
    const rec = { resourceId, key: t.key, locale: t.locale, marketId: t.marketId ?? null, value: t.value, digest: t.translatableContentDigest, updatedAt: at };
    store.translations.set(`${resourceId}|${t.locale}|${t.marketId ?? ''}|${t.key}`, rec);
    return { key: rec.key, value: rec.value, locale: rec.locale, outdated: false, updatedAt: at, marketId: rec.marketId };
  });
  return { translations: out, userErrors: [] };
}

function translationsRemove(_r, { resourceId, translationKeys, locales, marketIds }, ctx) {
  const { store } = ctx;
  if (!translatableResource(store, resourceId)) return { translations: null, userErrors: [userError(['resourceId'], `Resource ${resourceId} does not exist`, 'RESOURCE_NOT_FOUND')] };
  const out = [];
  for (const [k, t] of store.translations.ofResource(resourceId)) {
    if (!translationKeys.includes(t.key) || !locales.includes(t.locale)) continue;
    if (marketIds != null ? !marketIds.includes(t.marketId) : t.marketId != null) continue;
    store.translations.delete(k);
    out.push({ key: t.key, value: t.value, locale: t.locale, outdated: false, updatedAt: t.updatedAt, marketId: t.marketId });
  }
  return { translations: out, userErrors: [] };
}

export function mutationResolvers() {
  return {
    productSet, productDelete, productVariantsBulkDelete, metafieldsSet,
    collectionCreate, collectionUpdate, collectionDelete, translationsRegister, translationsRemove,
  };
}
