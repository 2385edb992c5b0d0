// Translations as the program's translations export and import use them:
// a grouped bulk query over translatable resources, a bulk
// translationsRegister from staged JSONL, outdated translations after the
// source text changes, and markets with their web presences.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { start, jsonl, multipart } from '../support/helpers.mjs';
import { DOCS } from '../support/documents.mjs';

let t;
before(async () => { t = await start(); });
after(async () => { await t.stop(); });
beforeEach(async () => { await t.control('POST', 'reset'); });

const exportQuery = (market) => `{
        translatableResources(resourceType: PRODUCT) {
            edges { node { resourceId translatableContent { key value digest locale type }
                translations(locale: "fr"${market ? `, marketId: "${market}"` : ''}) { key value locale outdated updatedAt market { id name } } } }
        }
    }`;

async function bulkExport(market) {
  const doc = DOCS.bulkRun.replace('bulkOperationRunQuery(query: $q)', 'bulkOperationRunQuery(query: $q, groupObjects: true)');
  const run = (await t.gql(doc, { q: exportQuery(market) })).json.data.bulkOperationRunQuery;
  assert.deepEqual(run.userErrors, []);
  const op = await t.control('POST', 'bulk/advance', { id: run.bulkOperation.id });
  assert.equal(op.status, 'COMPLETED');
  const node = (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges.map((e) => e.node).find((n) => n.id === run.bulkOperation.id);
  return jsonl((await t.fetchUrl(node.url)).body);
}

const markets = async () => (await t.gql('{ markets(first: 10) { nodes { id name webPresences(first: 5) { nodes { subfolderSuffix defaultLocale { locale } alternateLocales { locale } rootUrls { locale url } } } } } }')).json.data.markets.nodes;
const productId = async (handle) => `gid://shopify/Product/${(await t.control('GET', `product?handle=${handle}`)).num}`;

test('markets carry their web presences with locales and root URLs', async () => {
  const byName = Object.fromEntries((await markets()).map((m) => [m.name, m.webPresences.nodes]));
  assert.deepEqual(byName.Europe, [{ subfolderSuffix: 'eu', defaultLocale: { locale: 'en' }, alternateLocales: [{ locale: 'fr' }, { locale: 'de' }],
    rootUrls: [{ locale: 'en', url: 'https://shop.example-custom.com/eu' }, { locale: 'fr', url: 'https://shop.example-custom.com/fr-eu' }, { locale: 'de', url: 'https://shop.example-custom.com/de-eu' }] }]);
  assert.deepEqual(byName['United States'][0].rootUrls.map((u) => u.url), ['https://shop.example-custom.com', 'https://shop.example-custom.com/fr']);
  const fr = (await t.gql('{ shopLocales { locale marketWebPresences { subfolderSuffix } } }')).json.data.shopLocales.find((l) => l.locale === 'fr');
  assert.equal(fr.marketWebPresences.length, 2);
});

test('the grouped export gives one line per resource with the locale\'s (or the market\'s) translations; seeded translations turn outdated when their source changes', async () => {
  const europe = (await markets()).find((m) => m.name === 'Europe').id;
  await t.control('POST', 'seed', { merge: true, data: { translations: [
    { resource: 'red-shirt', key: 'title', locale: 'fr', value: 'Chemise rouge' },
    { resource: 'red-shirt', key: 'body_html', locale: 'fr', value: '<p>Une chemise rouge.</p>' },
    { resource: 'blue-mug', key: 'title', locale: 'fr', value: 'Tasse bleue (UE)', marketId: europe },
  ] } });
  // The source of the body changes after it was translated.
  const shirt = await productId('red-shirt');
  const set = await t.gql('mutation S($input: ProductSetInput!) { productSet(input: $input, synchronous: true) { product { id } userErrors { message } } }',
    { input: { id: shirt, descriptionHtml: '<p>A brighter red shirt.</p>' } });
  assert.deepEqual(set.json.data.productSet.userErrors, []);

  const lines = await bulkExport();
  assert.equal(lines.length, 3);
  assert.ok(lines.every((l) => !('__parentId' in l)));
  const red = lines.find((l) => l.resourceId === shirt);
  assert.deepEqual(red.translatableContent.map((c) => c.key), ['title', 'body_html', 'handle', 'product_type', 'meta_title', 'meta_description']);
  assert.deepEqual(red.translations.map((x) => [x.key, x.outdated, x.market]), [['title', false, null], ['body_html', true, null]]);
  assert.deepEqual(lines.find((l) => l.resourceId !== shirt && l.translations.length), undefined, 'market translations stay out of the plain locale');

  const inEurope = await bulkExport(europe);
  const mug = inEurope.find((l) => l.translations.length);
  assert.deepEqual(mug.translations.map((x) => [x.value, x.market]), [['Tasse bleue (UE)', { id: europe, name: 'Europe' }]]);
});

test('a page read gets a market\'s translations only by naming the market; the plain locale keeps its own', async () => {
  const byName = Object.fromEntries((await markets()).map((m) => [m.name, m.id]));
  await t.control('POST', 'seed', { merge: true, data: { translations: [
    { resource: 'blue-mug', key: 'title', locale: 'fr', value: 'Tasse bleue' },
    { resource: 'blue-mug', key: 'title', locale: 'fr', value: 'Tasse bleue (UE)', marketId: byName.Europe },
    { resource: 'blue-mug', key: 'body_html', locale: 'fr', value: '<p>Café.</p>', marketId: byName.Europe, digest: 'stale' },
  ] } });
  const mug = await productId('blue-mug');
  const read = async (marketId) => {
    const r = await t.gql(DOCS.marketTranslations, { after: null, first: 250, locale: 'fr', marketId, type: 'PRODUCT' });
    assert.equal(r.json.errors, undefined, JSON.stringify(r.json.errors));
    return r.json.data.translatableResources.edges.map((e) => e.node).find((n) => n.resourceId === mug).translations.map((x) => [x.key, x.value, x.outdated]);
  };
  assert.deepEqual(await read(byName.Europe), [['title', 'Tasse bleue (UE)', false], ['body_html', '<p>Café.</p>', true]]);
  assert.deepEqual(await read(byName['United States']), []);
  const plain = (await t.gql(DOCS.resources, { after: null, first: 250, locale: 'fr', type: 'PRODUCT' })).json.data.translatableResources.edges.map((e) => e.node).find((n) => n.resourceId === mug);
  assert.deepEqual(plain.translations.map((x) => x.value), ['Tasse bleue']);
  // A market id is an ID the document must declare as such.
  const wrong = await t.gql(DOCS.marketTranslations.replace('$marketId: ID!', '$marketId: Int!'), { after: null, first: 250, locale: 'fr', marketId: 1, type: 'PRODUCT' });
  assert.ok(wrong.json.errors?.length);
});

test('a bulk translationsRegister from staged JSONL registers what digests match and refuses the rest per line', async () => {
  const shirt = await productId('red-shirt');
  const mug = await productId('blue-mug');
  const content = async (id) => (await t.gql(`{ translatableResource(resourceId: "${id}") { translatableContent { key digest } } }`)).json.data.translatableResource.translatableContent;
  const digest = Object.fromEntries((await content(shirt)).map((c) => [c.key, c.digest]));
  const mutation = 'mutation BulkTranslationsRegister($resourceId: ID!, $translations: [TranslationInput!]!) { translationsRegister(resourceId: $resourceId, translations: $translations) { userErrors { field message } translations { key locale } } }';
  const staged = (await t.gql(DOCS.stagedUpload, { input: [{ filename: 'translations.jsonl', httpMethod: 'POST', mimeType: 'text/jsonl', resource: 'BULK_MUTATION_VARIABLES' }] })).json.data.stagedUploadsCreate.stagedTargets[0];
  const text = [
    { resourceId: shirt, translations: [{ key: 'title', locale: 'fr', translatableContentDigest: digest.title, value: 'Chemise rouge' }, { key: 'product_type', locale: 'fr', translatableContentDigest: digest.product_type, value: 'Chemises' }] },
    { resourceId: mug, translations: [{ key: 'title', locale: 'fr', translatableContentDigest: 'stale', value: 'Tasse' }] },
  ].map((l) => JSON.stringify(l)).join('\n');
  const form = multipart(staged.parameters, { name: 'translations.jsonl', type: 'text/jsonl', content: text });
  assert.equal((await t.fetchUrl(staged.url, { method: 'POST', headers: { 'content-type': form.contentType }, body: form.body })).status, 201);
  const path = staged.parameters.find((p) => p.name === 'key').value;
  const run = (await t.gql(DOCS.bulkRunMutation, { mutation, path })).json.data.bulkOperationRunMutation;
  assert.deepEqual(run.userErrors, []);
  assert.equal((await t.control('POST', 'bulk/advance', { id: run.bulkOperation.id })).status, 'COMPLETED');
  const node = (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges.map((e) => e.node).find((n) => n.id === run.bulkOperation.id);
  const results = jsonl((await t.fetchUrl(node.url)).body);
  assert.deepEqual(results[0].data.translationsRegister, { userErrors: [], translations: [{ key: 'title', locale: 'fr' }, { key: 'product_type', locale: 'fr' }] });
  assert.equal(results[1].data.translationsRegister.userErrors[0].message, 'Translatable content hash is invalid');
  const lines = await bulkExport();
  assert.deepEqual(lines.find((l) => l.resourceId === shirt).translations.map((x) => [x.key, x.value, x.outdated]), [['title', 'Chemise rouge', false], ['product_type', 'Chemises', false]]);
  assert.deepEqual(lines.find((l) => l.resourceId === mug).translations, []);
});

test('translatable resources of a generated catalogue page forward, backward and reversed in id order, each with its own translations', async () => {
  await t.control('POST', 'settings', { domain: 'test-store.myshopify.com', rateLimit: { enabled: false } });
  const g = (i) => `gid://shopify/Product/${1_000_000 + i}`;
  await t.control('POST', 'seed', { merge: true, data: { generate: { products: 300, variantsPerProduct: 1 }, translations: [
    { resource: g(10), key: 'title', locale: 'fr', value: 'Dix' }, { resource: g(10), key: 'title', locale: 'de', value: 'Zehn' },
    { resource: g(20), key: 'handle', locale: 'fr', value: 'vingt' }, { resource: g(20), key: 'title', locale: 'fr', value: 'Vingt' },
    { resource: g(30), key: 'title', locale: 'fr', value: 'Trente' },
  ] } });
  const removed = await t.gql(`mutation { translationsRemove(resourceId: "${g(20)}", translationKeys: ["handle"], locales: ["fr"]) { translations { key value } userErrors { message } } }`);
  assert.deepEqual(removed.json.data.translationsRemove, { translations: [{ key: 'handle', value: 'vingt' }], userErrors: [] });
  const deleted = await t.gql(`mutation { productDelete(input: { id: "${g(250)}" }) { userErrors { message } } }`);
  assert.deepEqual(deleted.json.data.productDelete.userErrors, []);

  const ids = [];
  for (let after = null; ;) {
    const page = (await t.gql(`query P($after: String) { products(first: 250, after: $after) { nodes { id } pageInfo { hasNextPage endCursor } } }`, { after })).json.data.products;
    ids.push(...page.nodes.map((n) => n.id));
    if (!page.pageInfo.hasNextPage) break;
    after = page.pageInfo.endCursor;
  }
  assert.equal(ids.length, 302);
  const doc = `query R($first: Int, $last: Int, $after: String, $before: String, $reverse: Boolean) {
    translatableResources(resourceType: PRODUCT, first: $first, last: $last, after: $after, before: $before, reverse: $reverse) {
      nodes { resourceId translations(locale: "fr") { key value } } pageInfo { hasNextPage hasPreviousPage startCursor endCursor } } }`;
  for (const { reverse, backward, size } of [
    { reverse: false, backward: false, size: 100 }, { reverse: true, backward: false, size: 100 },
    { reverse: false, backward: true, size: 77 }, { reverse: true, backward: true, size: 250 },
  ]) {
    const read = [];
    const translated = {};
    for (let cursor = null; ;) {
      const vars = backward ? { last: size, before: cursor, reverse } : { first: size, after: cursor, reverse };
      const r = (await t.gql(doc, vars)).json;
      assert.equal(r.errors, undefined);
      const { nodes, pageInfo } = r.data.translatableResources;
      read[backward ? 'unshift' : 'push'](...nodes.map((n) => n.resourceId));
      for (const n of nodes) if (n.translations.length) translated[n.resourceId] = n.translations;
      if (!(backward ? pageInfo.hasPreviousPage : pageInfo.hasNextPage)) break;
      cursor = backward ? pageInfo.startCursor : pageInfo.endCursor;
    }
    assert.deepEqual(read, reverse ? [...ids].reverse() : ids, JSON.stringify({ reverse, backward, size }));
    assert.deepEqual(translated, { [g(10)]: [{ key: 'title', value: 'Dix' }], [g(20)]: [{ key: 'title', value: 'Vingt' }], [g(30)]: [{ key: 'title', value: 'Trente' }] });
  }
});
