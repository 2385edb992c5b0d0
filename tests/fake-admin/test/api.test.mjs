import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { start } from '../support/helpers.mjs';
import { DOCS, searchQuery } from '../support/documents.mjs';

let t;
before(async () => { t = await start(); });
after(async () => { await t.stop(); });
beforeEach(async () => { await t.control('POST', 'reset'); });

test('documents the schema refuses are refused with the platform reply shape', async () => {
  const cases = [
    ['unknown field', '{ shop { name nope } }', undefined, /^Field 'nope' doesn't exist on type 'Shop'$/, 'undefinedField'],
    ['unknown argument', '{ products(first: 1, colour: "red") { edges { node { id } } } }', undefined, /^Field 'products' doesn't accept argument 'colour'$/, 'argumentNotAccepted'],
    ['missing argument', '{ metafieldDefinitions(first: 1) { edges { node { id } } } }', undefined, /^Field 'metafieldDefinitions' is missing required arguments: ownerType$/, 'missingRequiredArguments'],
    ['unused variable', 'query Q($x: String) { shop { name } }', undefined, /^Variable \$x is declared by Q but not used$/, 'variableNotUsed'],
    ['scalar with selection', '{ shop { name { x } } }', undefined, /^Selections can't be made on scalars/, 'selectionMismatch'],
    ['syntax', '{ shop { name }', undefined, /^syntax error, /, 'syntaxError'],
    // collectionUpdate takes no `products` of another type, and enums are checked.
    ['enum literal', 'mutation { collectionCreate(input: { title: "x", sortOrder: alpha_asc }) { collection { id } } }', undefined, /./, 'argumentLiteralsIncompatible'],
  ];
  for (const [name, query, vars, message, code] of cases) {
    const r = await t.gql(query, vars);
    assert.equal(r.status, 200, name);
    assert.equal(r.json.data, undefined, name);
    assert.match(r.json.errors[0].message, message, name);
    assert.equal(r.json.errors[0].extensions.code, code, name);
    assert.ok(Array.isArray(r.json.errors[0].locations), `${name}: locations`);
  }
});

test('variables are coerced against the declared types', async () => {
  const bad = [
    [{ input: [{ filename: 'a', mimeType: 'text/jsonl', resource: 'BULK_MUTATION_VARIABLE', httpMethod: 'POST' }] }, /for 0\.resource \(Expected "BULK_MUTATION_VARIABLE" to be one of: BULK_MUTATION_VARIABLES,/],
    [{ input: [{ filename: 'a', resource: 'BULK_MUTATION_VARIABLES' }] }, /for 0\.mimeType \(Expected value to not be null\)/],
    [{}, /^Variable \$input of type \[StagedUploadInput!\]! was provided invalid value/],
  ];
  for (const [vars, re] of bad) {
    const r = await t.gql(DOCS.stagedUpload, vars);
    assert.equal(r.status, 200);
    assert.match(r.json.errors[0].message, re);
    assert.equal(r.json.data, undefined);
  }
  // productSet refuses a variant without optionValues (the field is non-null).
  const r = await t.gql(DOCS.productSet, { input: { title: 'x', variants: [{ price: '1.00' }] } });
  assert.match(r.json.errors[0].message, /variants\.0\.optionValues \(Expected value to not be null\)/);
});

test('every document the program sends validates against the 2026-04 schema', async () => {
  // Schema validity only; the cost limit and the bucket have tests of their own.
  await t.control('POST', 'settings', { costLimit: null, rateLimit: { enabled: false } });
  const vars = {
    bulkCancel: { id: 'gid://shopify/BulkOperation/1' }, bulkOpQuery: { id: 'gid://shopify/BulkOperation/1' }, bulkRun: { q: '{ products { edges { node { id } } } }' },
    metafieldDefs: { owner: 'PRODUCTVARIANT' }, probeImages: { q: null, cursor: null }, productsByHandle: { h0: { handle: 'red-shirt' }, h1: { handle: 'no-such-handle' } },
    variantProducts: { ids: ['gid://shopify/ProductVariant/1'] }, fetchMetaobjects: { type: 'season', cursor: null }, catSearch: { q: 'Shirts', cursor: null },
    resources: { after: null, first: 250, locale: 'fr', type: 'PRODUCT' },
    marketTranslations: { after: null, first: 250, locale: 'fr', marketId: 'gid://shopify/Market/1', type: 'PRODUCT' }, resolveLabels: { id0: 'gid://shopify/Metaobject/1', id1: 'gid://shopify/Metaobject/2' },
    remove: { locales: ['fr'], resourceId: 'gid://shopify/Product/1', translationKeys: ['title'] },
  };
  const reads = ['verify', 'accessScopes', 'bulkList', 'bulkOpQuery', 'metafieldDefs', 'markets', 'probeImages', 'productsByHandle', 'variantProducts',
    'listMetaobjectDefinitions', 'discover', 'fetchMetaobjects', 'catSearch', 'shopLocales', 'resources', 'marketTranslations', 'resolveLabels'];
  for (const name of [...reads, 'bulkCancel', 'remove']) {
    const r = await t.gql(DOCS[name], vars[name]);
    assert.equal(r.status, 200, name);
    assert.equal(r.json.errors, undefined, `${name}: ${JSON.stringify(r.json.errors)}`);
    assert.ok(r.json.data, name);
  }
  const s = await t.gql(searchQuery(false), { first: 10, q: 'status:active' });
  assert.equal(s.json.errors, undefined);
  assert.deepEqual(s.json.data.products.edges.map((e) => e.node.handle), ['red-shirt', 'blue-mug']);
  await t.control('POST', 'settings', { costLimit: 1000, rateLimit: { enabled: true } });
});

test('productByIdentifier finds a product by its handle or its id, and answers null otherwise', async () => {
  const ask = async (identifier) => (await t.gql('query P($i: ProductIdentifierInput!) { p: productByIdentifier(identifier: $i) { id handle } }', { i: identifier })).json.data.p;
  const shirt = await ask({ handle: 'red-shirt' });
  assert.equal(shirt.handle, 'red-shirt');
  assert.deepEqual(await ask({ id: shirt.id }), shirt);
  for (const other of [{ handle: 'Red-Shirt' }, { handle: 'no-such-handle' }, { id: 'gid://shopify/Collection/1' }, { customId: { namespace: 'custom', key: 'k', value: 'v' } }])
    assert.equal(await ask(other), null, JSON.stringify(other));
});

test('query cost over the single-query limit is refused as the platform does', async () => {
  // Documented cost rules: objects 1, connections 2 + page size x node cost.
  const over = [[searchQuery(true, true), { first: 1, q: null }, 1512], [searchQuery(true, false), { first: 10, q: null }, 1593], [DOCS.discover, undefined, 2256]];
  for (const [query, vars, cost] of over) {
    const e = (await t.gql(query, vars)).json.errors[0];
    assert.equal(e.extensions.code, 'MAX_COST_EXCEEDED');
    assert.equal(e.extensions.cost, cost);
  }
  const r = await t.gql(searchQuery(true, true), { first: 1, q: null });
  assert.match(r.json.errors[0].message, /^Query cost is \d+, which exceeds the single query max cost limit \(1000\)\./);
  const ok = await t.gql(DOCS.verify);
  assert.equal(ok.json.extensions.cost.requestedQueryCost, 6);
  assert.equal(ok.json.extensions.cost.throttleStatus.maximumAvailable, 2000);
});

test('tokens: a wrong token gets the 401 body, missing scopes are denied per field', async () => {
  for (const token of ['wrong', '']) {
    const r = await t.gql(DOCS.verify, undefined, { token });
    assert.equal(r.status, 401);
    assert.deepEqual(r.json, { errors: '[API] Invalid API key or access token (unrecognized login or wrong password)' });
  }
  const none = await t.gql('{ shop { name } productsCount { count } }', undefined, { token: 'shpat_no_scopes' });
  assert.equal(none.status, 200);
  assert.equal(none.json.data.shop.name, 'Test Store');
  assert.equal(none.json.data.productsCount, null);
  assert.deepEqual(none.json.errors[0].path, ['productsCount']);
  assert.equal(none.json.errors[0].extensions.code, 'ACCESS_DENIED');
  assert.equal(none.json.errors[0].message, 'Access denied for productsCount field. Required access: `read_products` access scope.');
  const ro = await t.gql(DOCS.productDelete, { input: { id: 'gid://shopify/Product/1' } }, { token: 'shpat_read_only' });
  assert.equal(ro.json.errors[0].extensions.code, 'ACCESS_DENIED');
  await t.control('POST', 'tokens', { token: 'shpat_revoked', status: 403, missingScope: 'read_products' });
  const forbidden = await t.gql(DOCS.verify, undefined, { token: 'shpat_revoked' });
  assert.equal(forbidden.status, 403);
  assert.match(forbidden.json.errors, /requires merchant approval for read_products scope/);
  const scopes = await t.gql(DOCS.accessScopes, undefined, { token: 'shpat_read_only' });
  assert.ok(scopes.json.data.currentAppInstallation.accessScopes.some((s) => s.handle === 'read_products'));
});

test('paging follows cursors and needs first or last', async () => {
  const page = (after) => t.gql(DOCS.probeImages.replace('first: 250', 'first: 2'), { q: null, cursor: after });
  const p1 = await page(null);
  assert.equal(p1.json.data.products.pageInfo.hasNextPage, true);
  const p2 = await page(p1.json.data.products.pageInfo.endCursor);
  assert.equal(p2.json.data.products.edges.length, 1);
  assert.equal(p2.json.data.products.pageInfo.hasNextPage, false);
  const ids = [...p1.json.data.products.edges, ...p2.json.data.products.edges].map((e) => e.node.id);
  assert.equal(new Set(ids).size, 3);
  const noFirst = await t.gql('{ products { edges { node { id } } } }');
  assert.equal(noFirst.json.errors[0].message, 'you must provide one of first or last');
});

test('a missing query is a 400 with the platform body; other API versions are 404', async () => {
  const r = await t.request('POST', 'https://test-store.myshopify.com/admin/api/2026-04/graphql.json', { headers: { 'content-type': 'application/json', 'x-shopify-access-token': 'shpat_test_token' }, body: '{}' });
  assert.equal(r.status, 400);
  assert.deepEqual(JSON.parse(r.body), { errors: { query: 'Required parameter missing or invalid' } });
  const v = await t.request('POST', 'https://test-store.myshopify.com/admin/api/2019-01/graphql.json', { headers: { 'x-shopify-access-token': 'shpat_test_token' }, body: '{"query":"{shop{name}}"}' });
  assert.equal(v.status, 404);
});

test('a generated catalogue beside seeded products pages in id order', async () => {
  await t.control('POST', 'reset');
  await t.control('POST', 'seed', { domain: 'test-store.myshopify.com', merge: true, data: { generate: { products: 300, variantsPerProduct: 1 } } });
  const ids = [];
  let after = null;
  for (;;) {
    const r = await t.gql('query Ids($after: String) { products(first: 250, after: $after) { nodes { id } pageInfo { hasNextPage endCursor } } }', { after });
    assert.equal(r.json.errors, undefined);
    ids.push(...r.json.data.products.nodes.map((n) => Number(n.id.split('/').pop())));
    if (!r.json.data.products.pageInfo.hasNextPage) break;
    after = r.json.data.products.pageInfo.endCursor;
  }
  assert.equal(ids.length, 303);
  assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
  await t.control('POST', 'reset');
});
