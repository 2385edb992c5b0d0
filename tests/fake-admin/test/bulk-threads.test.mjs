import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, STORE } from '../support/helpers.mjs';
import { DOCS, productsBulkQuery } from '../support/documents.mjs';

// The same store served twice: bulk queries on the server's own thread, and on threads of their own.
const generate = { products: 12, variantsPerProduct: 2, imagesPerProduct: 1, collections: 4 };
const servers = {};
before(async () => {
  servers.own = await start({ generate });
  servers.threads = await start({ generate, bulkThreads: 2 });
  // A changed product and a translation travel with the store's snapshot.
  for (const t of Object.values(servers)) {
    await t.control('POST', 'seed', { merge: true, data: { products: [{ title: 'Seeded after start', handle: 'late' }] } });
  }
});
after(async () => { await Promise.all(Object.values(servers).map((t) => t.stop())); });

const collectionsQuery = (kind) => `{ collections(query: "collection_type:${kind}") { edges { node { id handle ruleSet { rules { column condition } } `
  + 'products { edges { node { id handle } } } } } } }';

// Submits every query at once, then polls until each is done; the result files' bytes by query.
async function exportAll(t, queries) {
  const ids = [];
  for (const q of queries) {
    const r = await t.gql(DOCS.bulkRun, { q });
    assert.deepEqual(r.json.data.bulkOperationRunQuery.userErrors, []);
    ids.push(r.json.data.bulkOperationRunQuery.bulkOperation.id);
  }
  const done = new Map();
  while (done.size < ids.length) {
    for (const e of (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges) {
      if (ids.includes(e.node.id) && !['CREATED', 'RUNNING'].includes(e.node.status)) done.set(e.node.id, e.node);
    }
  }
  const files = [];
  for (const id of ids) {
    const node = done.get(id);
    assert.equal(node.status, 'COMPLETED');
    const body = (await t.fetchUrl(node.url)).body.toString('utf8');
    assert.equal(String(body.split('\n').length - 1), node.objectCount);
    files.push(body);
  }
  return files;
}

test('bulk queries run side by side on threads give the files the server writes itself', async () => {
  const queries = [productsBulkQuery(''), collectionsQuery('custom'), collectionsQuery('smart')];
  const own = await exportAll(servers.own, queries);
  const threads = await exportAll(servers.threads, queries);
  assert.deepEqual(threads, own);
  assert.match(own[0], /"handle":"late"/);
  // Each smart collection's members were computed on a thread and counted by the server.
  const read = async (t) => (await t.control('GET', `store?domain=${STORE}&limit=1`)).smartMembersRead;
  assert.equal(await read(servers.threads), await read(servers.own));
  assert.ok(await read(servers.own) > 0);
});

test('a job started after a store change reads the change, one started before does not', async () => {
  const t = servers.threads;
  const q = '{ products(query: "handle:changed-between") { edges { node { id handle } } } }';
  const first = (await t.gql(DOCS.bulkRun, { q })).json.data.bulkOperationRunQuery.bulkOperation.id;
  await t.gql(DOCS.bulkList); // starts the first job on the store as it is
  // Both servers change alike, so that they keep serving the same store.
  for (const server of Object.values(servers)) {
    await server.control('POST', 'seed', { merge: true, data: { products: [{ title: 'Changed between', handle: 'changed-between' }] } });
  }
  const second = (await t.gql(DOCS.bulkRun, { q })).json.data.bulkOperationRunQuery.bulkOperation.id;
  const done = new Map();
  while (done.size < 2) {
    for (const e of (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges) {
      if ([first, second].includes(e.node.id) && !['CREATED', 'RUNNING'].includes(e.node.status)) done.set(e.node.id, e.node);
    }
  }
  assert.deepEqual([...done.values()].map((n) => n.status), ['COMPLETED', 'COMPLETED']);
  const lines = async (id) => (done.get(id).url ? (await t.fetchUrl(done.get(id).url)).body.toString('utf8') : '');
  assert.equal(await lines(first), '');
  assert.match(await lines(second), /"handle":"changed-between"/);
});
