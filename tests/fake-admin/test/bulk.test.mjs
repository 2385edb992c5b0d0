import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { start, jsonl, multipart } from '../support/helpers.mjs';
import { DOCS, productsBulkQuery } from '../support/documents.mjs';

let t;
before(async () => { t = await start(); });
after(async () => { await t.stop(); });
beforeEach(async () => { await t.control('POST', 'reset'); });

const runQuery = async (query, groupObjects) => {
  const doc = groupObjects === undefined ? DOCS.bulkRun : DOCS.bulkRun.replace('bulkOperationRunQuery(query: $q)', `bulkOperationRunQuery(query: $q, groupObjects: ${groupObjects})`);
  const r = await t.gql(doc, { q: query });
  return r.json.data.bulkOperationRunQuery;
};
const poll = async () => (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges.map((e) => e.node);

// Re-nests by __parentId, and separately by position (attach to the last top-level line).
function renest(lines) {
  const byId = new Map();
  const byPos = new Map();
  let last = null;
  for (const l of lines) {
    if (!l.__parentId) { last = l.id; byId.set(l.id, []); byPos.set(l.id, []); continue; }
    (byId.get(l.__parentId) ?? byId.set(l.__parentId, []).get(l.__parentId)).push(l);
    byPos.get(last).push(l);
  }
  return { byId, byPos };
}

test('a products bulk query gives JSONL in the platform format, grouped and ungrouped', async () => {
  const results = {};
  for (const grouped of [true, false]) {
    const op = (await runQuery(`# @meta: {"k":"products_export"}\n${productsBulkQuery('status:active')}`, grouped)).bulkOperation;
    assert.equal(op.status, 'CREATED');
    assert.equal(op.url, null);
    const states = [];
    let node;
    for (let i = 0; i < 4; i += 1) { node = (await poll()).find((n) => n.id === op.id); states.push(node.status); }
    assert.deepEqual(states.slice(0, 3), ['RUNNING', 'COMPLETED', 'COMPLETED']);
    const lines = jsonl((await t.fetchUrl(node.url)).body);
    assert.equal(String(lines.length), node.objectCount);
    results[grouped] = lines;
  }
  const grouped = results.true;
  // Each connection node is a line of its own; nested objects stay inline.
  const shirt = grouped[0];
  assert.equal(shirt.handle, 'red-shirt');
  assert.equal(shirt.description, '<p>A red shirt.</p>');
  assert.deepEqual(shirt.mf_custom_material, { value: 'Cotton', type: 'single_line_text_field' });
  assert.equal(shirt.variants, undefined);
  assert.equal(shirt.media, undefined);
  assert.equal(shirt.__parentId, undefined);
  const children = grouped.slice(1, 6);
  assert.ok(children.every((l) => l.__parentId === shirt.id));
  assert.deepEqual(children.filter((l) => l.__typename === 'MediaImage').map((l) => l.image.altText), ['Front', null]);
  const variant = children.find((l) => l.sku === 'RS-S');
  assert.deepEqual(variant.inventoryItem, { measurement: { weight: { value: 0.2, unit: 'KILOGRAMS' } } });
  assert.deepEqual(Object.keys(variant), ['id', 'selectedOptions', 'sku', 'price', 'inventoryItem', '__parentId']);
  // Grouped: position and __parentId agree. Ungrouped: only __parentId is right.
  const g = renest(grouped);
  for (const [id, kids] of g.byId) assert.deepEqual(g.byPos.get(id), kids);
  const u = renest(results.false);
  assert.deepEqual([...u.byId.entries()].map(([id, k]) => [id, k.length]), [...g.byId.entries()].map(([id, k]) => [id, k.length]));
  assert.ok([...u.byId.keys()].some((id) => u.byPos.get(id).length !== u.byId.get(id).length), 'ungrouped order must defeat positional re-nesting');
  assert.deepEqual(new Set(results.false.map((l) => JSON.stringify(l))), new Set(grouped.map((l) => JSON.stringify(l))));
});

test('result files written as an escaping writer does hold the same values', async () => {
  // Text with every kind of character the two modes treat differently.
  await t.control('POST', 'seed', { merge: true, data: { products: [
    { title: 'Caf\u00e9 \u{1F600} one\u2028two\u2029', handle: 'cafe', descriptionHtml: '<b>Tom & Jerry</b> \u00fc' },
  ] } });
  const texts = {};
  for (const escapeResults of [undefined, 'html', 'all']) {
    await t.control('POST', 'settings', { domain: 'test-store.myshopify.com', bulk: { escapeResults: escapeResults ?? null } });
    const op = (await runQuery(productsBulkQuery(''), true)).bulkOperation;
    let node;
    for (let i = 0; i < 3; i += 1) node = (await poll()).find((n) => n.id === op.id);
    texts[escapeResults ?? 'plain'] = (await t.fetchUrl(node.url)).body.toString('utf8');
  }
  assert.match(texts.plain, /<p>A red shirt\.<\/p>/);
  assert.ok(!/[<>&\u2028\u2029]/.test(texts.html));
  assert.match(texts.html, /\\u003cp\\u003eA red shirt\.\\u003c\/p\\u003e/);
  assert.match(texts.html, /Caf\u00e9 \u{1F600} one\\u2028two\\u2029/u);
  assert.ok(/^[\x00-\x7f]*$/.test(texts.all), 'every non-ASCII character escaped');
  assert.match(texts.all, /Caf\\u00e9 \\ud83d\\ude00 one\\u2028two\\u2029/);
  for (const mode of ['html', 'all']) assert.deepEqual(jsonl(texts[mode]), jsonl(texts.plain), mode);
});

test('bulk query rules of the platform are enforced at submission', async () => {
  const cases = [
    ['{ shop { name } }', /exactly one top-level connection/],
    ['{ products { edges { node { nope } } } }', /^Invalid bulk query: Field 'nope' doesn't exist on type 'Product'$/],
    ['{ products { edges { node { variants { edges { node { metafields { edges { node { id } } } } } } } } } }', /nesting depth greater than 2/],
  ];
  for (const [q, re] of cases) {
    const r = await runQuery(q);
    assert.equal(r.bulkOperation, null);
    assert.equal(r.userErrors.length >= 1, true, q);
    assert.match(r.userErrors[0].message, re);
    assert.deepEqual(r.userErrors[0].field, ['query']);
  }
});

test('the store counts each smart collection whose members it computes, not a custom one', async () => {
  const reads = async () => (await t.control('GET', 'store')).smartMembersRead;
  assert.equal(await reads(), 0);
  await t.gql('{ collections(first: 5) { nodes { handle products(first: 5) { nodes { id } } } } }');
  assert.equal(await reads(), 1); // acme-goods; summer-sale lists its own
  await t.gql('{ collections(first: 5, query: "collection_type:custom") { nodes { products(first: 5) { nodes { id } } } } }');
  await t.gql('{ collections(first: 5) { nodes { handle ruleSet { appliedDisjunctively } } } }');
  assert.equal(await reads(), 1);
});

test('operations are listed newest first; cancel, failure and expiry on request', async () => {
  await t.control('POST', 'settings', { bulk: { mode: 'manual' } });
  const a = (await runQuery('{ products { edges { node { id } } } }')).bulkOperation;
  const b = (await runQuery('{ collections { edges { node { id } } } }')).bulkOperation;
  const c = (await runQuery('{ products { edges { node { handle } } } }')).bulkOperation;
  assert.deepEqual((await poll()).map((n) => n.id), [c.id, b.id, a.id]);
  assert.ok((await poll()).every((n) => n.status === 'CREATED'), 'manual mode does not move on polls');

  const cancel = (await t.gql(DOCS.bulkCancel, { id: a.id })).json.data.bulkOperationCancel;
  assert.equal(cancel.bulkOperation.status, 'CANCELING');
  await t.control('POST', 'bulk/advance', { id: a.id, to: 'CANCELED' });
  await t.control('POST', 'bulk/advance', { id: b.id, to: 'FAILED', errorCode: 'TIMEOUT' });
  await t.control('POST', 'bulk/advance', { id: c.id, to: 'COMPLETED' });
  let nodes = await poll();
  const by = Object.fromEntries(nodes.map((n) => [n.id, n]));
  assert.equal(by[a.id].status, 'CANCELED');
  assert.deepEqual([by[b.id].status, by[b.id].errorCode, by[b.id].url], ['FAILED', 'TIMEOUT', null]);
  assert.equal(by[c.id].status, 'COMPLETED');
  assert.ok(by[c.id].url);
  const again = (await t.gql(DOCS.bulkCancel, { id: c.id })).json.data.bulkOperationCancel;
  assert.match(again.userErrors[0].message, /cannot be canceled when it is completed/);
  await t.control('POST', 'bulk/advance', { id: c.id, to: 'EXPIRED' });
  nodes = await poll();
  assert.deepEqual([nodes[0].status, nodes[0].url], ['EXPIRED', null]);
  const q = (await t.gql(DOCS.bulkOpQuery, { id: c.id })).json.data.node;
  assert.equal(q.query, '{ products { edges { node { handle } } } }');
});

test('a bulk query without the scopes it reads fails with ACCESS_DENIED', async () => {
  await t.control('POST', 'tokens', { token: 'shpat_locales_only', scopes: ['read_locales'] });
  const r = await t.gql(DOCS.bulkRun, { q: '{ products { edges { node { id } } } }' }, { token: 'shpat_locales_only' });
  const op = r.json.data.bulkOperationRunQuery.bulkOperation;
  const done = await t.control('POST', 'bulk/advance', { id: op.id });
  assert.equal(done.status, 'FAILED');
  assert.equal((await poll())[0].errorCode, 'ACCESS_DENIED');
});

async function stageAndRun(mutation, lines, { token } = {}) {
  const staged = (await t.gql(DOCS.stagedUpload, { input: [{ filename: 'import.jsonl', httpMethod: 'POST', mimeType: 'text/jsonl', resource: 'BULK_MUTATION_VARIABLES' }] }, { token })).json.data.stagedUploadsCreate;
  const target = staged.stagedTargets[0];
  const text = typeof lines === 'string' ? lines : `${lines.map((l) => JSON.stringify(l)).join('\n')}\n`;
  const form = multipart(target.parameters, { name: 'import.jsonl', type: 'text/jsonl', content: text });
  const up = await t.fetchUrl(target.url, { method: 'POST', headers: { 'content-type': form.contentType }, body: form.body });
  assert.equal(up.status, 201);
  const path = target.parameters.find((p) => p.name === 'key').value;
  const run = (await t.gql(DOCS.bulkRunMutation, { mutation, path }, { token })).json.data.bulkOperationRunMutation;
  assert.deepEqual(run.userErrors, []);
  const op = await t.control('POST', 'bulk/advance', { id: run.bulkOperation.id });
  const node = (await poll()).find((n) => n.id === run.bulkOperation.id);
  assert.equal(op.status, 'COMPLETED');
  return { target, lines: jsonl((await t.fetchUrl(node.url)).body), node };
}

const product = async (handle) => (await t.control('GET', `product?handle=${handle}`));

test('staged upload plus bulk productSet changes the store and writes result lines', async () => {
  const shirt = await product('red-shirt');
  const [s, m] = shirt.variants.map((v) => `gid://shopify/ProductVariant/${v.num}`);
  const opts = [{ name: 'Size', position: 1, values: [{ name: 'S' }, { name: 'M' }, { name: 'XL' }] }, { name: 'Color', position: 2, values: [{ name: 'Red' }] }];
  const ov = (size) => [{ name: size, optionName: 'Size' }, { name: 'Red', optionName: 'Color' }];
  const { lines, target } = await stageAndRun(DOCS.productSet, [
    // existing product by handle: S kept (price change), M kept, L left out (deleted), XL new.
    { identifier: { handle: 'red-shirt' }, input: { handle: 'red-shirt', title: 'Red Shirt v2', productOptions: opts, variants: [
      { id: s, optionValues: ov('S'), price: '17.00' }, { id: m, optionValues: ov('M') }, { optionValues: ov('XL'), price: '25.00', sku: 'RS-XL', inventoryItem: { measurement: { weight: { unit: 'GRAMS', value: 300 } }, tracked: true } }] } },
    { identifier: { handle: 'brand-new' }, input: { handle: 'brand-new', title: 'Brand New', status: 'DRAFT', tags: ['b', 'a'], files: [{ contentType: 'IMAGE', originalSource: 'https://cdn.example.test/new.jpg', alt: 'New' }],
      metafields: [{ key: 'rating', namespace: 'custom', type: 'number_integer', value: '5' }] } },
    { input: { handle: 'no-title' } },
    { identifier: { handle: 'blue-mug' }, input: { metafields: [{ key: 'rating', namespace: 'custom', type: 'number_integer', value: 'five' }] } },
    { input: { title: 'x', status: 'LIVE' } },
  ]);
  assert.equal(target.resourceUrl, null, 'the platform gives no resourceUrl for bulk mutation variables');
  assert.deepEqual(lines.map((l) => l.__lineNumber), [0, 1, 2, 3, 4]);
  assert.deepEqual(lines[0].data.productSet.userErrors, []);
  assert.equal(lines[0].data.productSet.product.id, `gid://shopify/Product/${shirt.num}`);
  assert.deepEqual(lines[2].data.productSet, { product: null, userErrors: [{ field: ['input', 'title'], message: "Title can't be blank" }] });
  assert.deepEqual(lines[3].data.productSet.userErrors[0].field, ['input', 'metafields', '0', 'value']);
  assert.equal(lines[4].data, undefined);
  assert.match(lines[4].errors[0].message, /^Variable \$input of type ProductSetInput! was provided invalid value for status/);

  const after = await product('red-shirt');
  assert.equal(after.title, 'Red Shirt v2');
  assert.deepEqual(after.variants.map((v) => [v.num, v.sku, v.price]), [[shirt.variants[0].num, 'RS-S', '17.00'], [shirt.variants[1].num, 'RS-M', '19.99'], [after.variants[2].num, 'RS-XL', '25.00']]);
  assert.ok(!shirt.variants.some((v) => v.num === after.variants[2].num), 'a variant without id is new');
  assert.deepEqual(after.variants[2].inventoryItem.weight, { unit: 'GRAMS', value: 300 });
  assert.deepEqual(after.options.map((o) => [o.name, o.values.map((v) => v.name)]), [['Size', ['S', 'M', 'XL']], ['Color', ['Red']]]);
  const created = await product('brand-new');
  assert.deepEqual([created.status, created.tags, created.media.map((x) => x.url), created.variants.length], ['DRAFT', ['a', 'b'], ['https://cdn.example.test/new.jpg'], 1]);
  assert.equal((await product('blue-mug')).metafields.find((x) => x.key === 'rating').value, '4', 'a refused line changes nothing');
});

test('metafieldsSet refuses more than 25 inputs; collectionUpdate refuses products', async () => {
  const shirt = await product('red-shirt');
  const owner = `gid://shopify/Product/${shirt.num}`;
  const mf = (n) => Array.from({ length: n }, (_, i) => ({ key: `k${i}`, namespace: 'extra', ownerId: owner, type: 'single_line_text_field', value: `v${i}` }));
  const cols = await t.gql('{ collections(first: 5) { nodes { id handle } } }');
  const custom = cols.json.data.collections.nodes.find((c) => c.handle === 'summer-sale').id;
  const { lines } = await stageAndRun(DOCS.metafieldsSet, [{ metafields: mf(26) }, { metafields: mf(25) }]);
  assert.deepEqual(lines[0].data.metafieldsSet.userErrors, [{ field: ['metafields'], message: 'Exceeded the maximum metafields input limit of 25.' }]);
  assert.equal(lines[1].data.metafieldsSet.metafields.length, 25);
  assert.equal((await product('red-shirt')).metafields.filter((x) => x.namespace === 'extra').length, 25);

  const upd = await stageAndRun(DOCS.collectionUpdate, [{ input: { id: custom, products: [owner] } }, { input: { id: custom, title: 'Summer Sale 2', sortOrder: 'ALPHA_ASC' } }]);
  assert.deepEqual(upd.lines[0].data.collectionUpdate.userErrors[0].field, ['products']);
  assert.equal(upd.lines[1].data.collectionUpdate.collection.id, custom);
  const after = await t.gql(`{ collection(id: "${custom}") { title sortOrder products(first: 5) { nodes { handle } } } }`);
  assert.deepEqual(after.json.data.collection, { title: 'Summer Sale 2', sortOrder: 'ALPHA_ASC', products: { nodes: [{ handle: 'red-shirt' }, { handle: 'blue-mug' }] } });
});

test('staged uploads: a bad policy is refused with 403, a missing file with NO_SUCH_FILE', async () => {
  const target = (await t.gql(DOCS.stagedUpload, { input: [{ filename: 'import.jsonl', httpMethod: 'POST', mimeType: 'text/jsonl', resource: 'BULK_MUTATION_VARIABLES' }] })).json.data.stagedUploadsCreate.stagedTargets[0];
  const params = target.parameters.map((p) => (p.name === 'policy' ? { ...p, value: `${p.value}x` } : p));
  const form = multipart(params, { name: 'import.jsonl', type: 'text/jsonl', content: '{}\n' });
  const up = await t.fetchUrl(target.url, { method: 'POST', headers: { 'content-type': form.contentType }, body: form.body });
  assert.equal(up.status, 403);
  assert.match(up.body.toString(), /<Code>AccessDenied<\/Code>/);
  const path = target.parameters.find((p) => p.name === 'key').value;
  const run = (await t.gql(DOCS.bulkRunMutation, { mutation: DOCS.productDelete, path })).json.data.bulkOperationRunMutation;
  assert.equal(run.bulkOperation, null);
  assert.deepEqual(run.userErrors[0].field, ['stagedUploadPath']);
  await t.control('POST', 'settings', { bulk: { uploadStatus: 204 } });
  const t2 = (await t.gql(DOCS.stagedUpload, { input: [{ filename: 'import.jsonl', httpMethod: 'POST', mimeType: 'text/jsonl', resource: 'BULK_MUTATION_VARIABLES' }] })).json.data.stagedUploadsCreate.stagedTargets[0];
  const f2 = multipart(t2.parameters, { name: 'import.jsonl', type: 'text/jsonl', content: '' });
  assert.equal((await t.fetchUrl(t2.url, { method: 'POST', headers: { 'content-type': f2.contentType }, body: f2.body })).status, 204);
});
