import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start } from '../support/helpers.mjs';

let t;
before(async () => { t = await start(); });
after(async () => { await t.stop(); });

test('product search syntax as the interface writes it', async () => {
  const cases = [
    ['status:active', ['red-shirt', 'blue-mug']],
    ['-status:draft', ['red-shirt', 'blue-mug']],
    ["title:*'red shirt'*", ['red-shirt']],
    ['title:*shirt*', ['red-shirt']],
    ['handle:blue*', ['blue-mug']],
    ['-handle:blue*', ['red-shirt', 'draft-lamp']],
    ['status:active AND (tag:sale OR tag:kitchen)', ['red-shirt', 'blue-mug']],
    ['(-(vendor:Acme))', ['blue-mug']],
    ['vendor:acme product_type:Lamps', ['draft-lamp']],
    ['inventory_total:>=12', ['red-shirt', 'blue-mug']],
    ['inventory_total:<1', ['draft-lamp']],
    ['sku:RS-M', ['red-shirt']],
    ['metafields.custom.rating:4', ['blue-mug']],
    ['gift_card:false AND NOT tag:sale', ['blue-mug', 'draft-lamp']],
    ['title:"Blue Mug" OR title:lamp', ['blue-mug', 'draft-lamp']],
    ['mug', ['blue-mug']],
    ['nosuchfield:1', ['red-shirt', 'blue-mug', 'draft-lamp']],
  ];
  for (const [q, want] of cases) {
    const r = await t.gql('query P($q: String) { products(first: 10, query: $q) { nodes { handle } } }', { q });
    assert.deepEqual(r.json.data.products.nodes.map((n) => n.handle), want, q);
  }
  const warn = await t.gql('{ products(first: 1, query: "nosuchfield:1") { nodes { id } } }');
  assert.equal(warn.json.extensions.search[0].warnings[0].field, 'nosuchfield');
  const cols = await t.gql('{ collections(first: 5, query: "collection_type:smart") { nodes { handle } } }');
  assert.deepEqual(cols.json.data.collections.nodes, [{ handle: 'acme-goods' }]);
  const smart = await t.gql('{ collections(first: 5, query: "collection_type:smart") { nodes { products(first: 5) { nodes { handle } } } } }');
  assert.deepEqual(smart.json.data.collections.nodes[0].products.nodes.map((n) => n.handle), ['red-shirt', 'draft-lamp']);
});

test('products by id ranges, as the platform reads id terms', async () => {
  const all = (await t.gql('{ products(first: 10) { nodes { id handle } } }')).json.data.products.nodes;
  const num = (h) => all.find((n) => n.handle === h).id.split('/').pop();
  const [shirt, mug, lamp] = ['red-shirt', 'blue-mug', 'draft-lamp'].map(num);
  const cases = [
    [`id:${mug}`, ['blue-mug']],
    [`(id:>=${shirt} AND id:<=${mug}) OR id:${lamp}`, ['red-shirt', 'blue-mug', 'draft-lamp']],
    [`id:>${shirt} AND id:<${lamp}`, ['blue-mug']],
    [`id:>=${Number(lamp) + 1}`, []],
    // Ranges that meet or overlap read each product once.
    [`(id:>=${shirt} AND id:<=${mug}) OR (id:>=${mug} AND id:<=${lamp})`, ['red-shirt', 'blue-mug', 'draft-lamp']],
    // Other fields beside ids are searched as before.
    [`id:>=${shirt} AND -handle:blue*`, ['red-shirt', 'draft-lamp']],
  ];
  for (const [q, want] of cases) {
    const r = await t.gql('query P($q: String) { products(first: 10, query: $q) { nodes { handle } } productsCount(query: $q, limit: null) { count } }', { q });
    assert.deepEqual(r.json.data.products.nodes.map((n) => n.handle), want, q);
    assert.equal(r.json.data.productsCount.count, want.length, q);
  }
  // A bulk query of the ranges reads their products only.
  const q = `id:${shirt} OR id:${lamp}`;
  const run = await t.gql('mutation R($q: String!) { bulkOperationRunQuery(query: $q) { bulkOperation { id } userErrors { message } } }',
    { q: `{ products(query: "${q}") { edges { node { handle } } } }` });
  assert.deepEqual(run.json.data.bulkOperationRunQuery.userErrors, []);
  const id = run.json.data.bulkOperationRunQuery.bulkOperation.id;
  await t.control('POST', 'bulk/advance', { id, to: 'COMPLETED' });
  const op = (await t.gql('query S($id: ID!) { bulkOperation(id: $id) { url } }', { id })).json.data.bulkOperation;
  const lines = (await t.fetchUrl(op.url)).body.toString('utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => l.handle), ['red-shirt', 'draft-lamp']);
});
