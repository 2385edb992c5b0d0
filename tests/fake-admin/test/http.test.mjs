import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import https from 'node:https';
import fs from 'node:fs';
import { jsonl, start } from '../support/helpers.mjs';
import { DOCS } from '../support/documents.mjs';

let t;
before(async () => { t = await start(); });
after(async () => { await t.stop(); });
beforeEach(async () => { await t.control('POST', 'reset'); });

const fault = (rule) => t.control('POST', 'faults', rule);

test('faults replace replies as scripted, per operation and path, with skip and times', async () => {
  await fault({ match: { operation: 'ProductsByHandle' }, skip: 1, times: 2, action: { type: 'status', status: 503, body: 'busy' } });
  const q = () => t.gql(DOCS.productsByHandle, { h0: { handle: 'red-shirt' }, h1: { handle: 'blue-mug' } });
  assert.deepEqual([(await q()).status, (await q()).status, (await q()).status, (await q()).status], [200, 503, 503, 200]);
  assert.equal((await t.gql(DOCS.verify)).status, 200, 'other operations are untouched');

  await fault({ match: { operation: 'shop' }, action: { type: 'graphqlErrors', errors: [{ message: 'a' }, { message: 'b' }], data: { shop: {} } } });
  assert.deepEqual((await t.gql(DOCS.verify)).json, { errors: [{ message: 'a' }, { message: 'b' }], data: { shop: {} } });

  await fault({ match: { path: '/admin/api/2026-04/graphql.json' }, action: { type: 'throttle' } });
  const th = (await t.gql(DOCS.markets)).json;
  assert.equal(th.errors[0].message, 'Throttled');
  assert.equal(th.errors[0].extensions.code, 'THROTTLED');
  assert.equal(th.extensions.cost.throttleStatus.currentlyAvailable, 0);

  await fault({ action: { type: 'malformedJson' } });
  const bad = await t.gql(DOCS.markets);
  assert.equal(bad.status, 200);
  assert.equal(bad.json, undefined, 'the body is not JSON');
  assert.ok(bad.raw.length > 0);
});

test('the platform\'s bucket is on by default, throttles when empty, and a test may switch it off', async () => {
  const first = (await t.gql(DOCS.verify)).json.extensions.cost;
  assert.deepEqual([first.throttleStatus.maximumAvailable, first.throttleStatus.restoreRate], [2000, 100]);
  // What is left refills with time (a loaded machine can take a while between
  // charging and reporting), so the charge is read from the store's own count.
  const { rateLimit } = await t.control('GET', 'store');
  assert.deepEqual([rateLimit.enabled, rateLimit.answered, rateLimit.spent], [true, 1, first.requestedQueryCost]);

  await t.control('POST', 'settings', { rateLimit: { maximumAvailable: 24, available: 24, restoreRate: 0.001 } });
  const codes = [];
  for (let i = 0; i < 5; i += 1) codes.push((await t.gql(DOCS.verify)).json.errors?.[0]?.extensions.code ?? 'ok');
  assert.deepEqual(codes, ['ok', 'ok', 'ok', 'ok', 'THROTTLED']);
  // On a manual clock time alone refills nothing; an advance refills what its seconds would.
  await t.control('POST', 'settings', { rateLimit: { maximumAvailable: 24, available: 6, restoreRate: 6, manualClock: true } });
  const code = async () => (await t.gql(DOCS.verify)).json.errors?.[0]?.extensions.code ?? 'ok';
  assert.deepEqual([await code(), await code()], ['ok', 'THROTTLED']);
  assert.deepEqual(await t.control('POST', 'rate-limit/advance', { seconds: 2 }), { available: 12 });
  assert.deepEqual([await code(), await code(), await code()], ['ok', 'ok', 'THROTTLED']);
  assert.deepEqual(await t.control('POST', 'rate-limit/advance', { seconds: 60 }), { available: 24 }, 'never past the bucket');
  await t.control('POST', 'settings', { rateLimit: { enabled: false } });
  assert.equal((await t.gql(DOCS.verify)).json.errors, undefined, 'off: the empty bucket no longer throttles');
});

test('a stuck cursor: every page says there is a next one, at the cursor it was asked with or at none', async () => {
  const doc = 'query P($after: String) { products(first: 1, after: $after) { edges { node { handle } } pageInfo { hasNextPage endCursor } } }';
  const page = async (after) => (await t.gql(doc, { after })).json.data.products;
  const first = await page(null);
  await fault({ match: { operation: 'P' }, times: 0, action: { type: 'stuckCursor' } });
  const stuck = await page(null);
  assert.deepEqual(stuck.pageInfo, { hasNextPage: true, endCursor: first.pageInfo.endCursor }, 'a first page keeps its own cursor');
  const again = await page(stuck.pageInfo.endCursor);
  assert.deepEqual(again.pageInfo, { hasNextPage: true, endCursor: stuck.pageInfo.endCursor });
  assert.notEqual(again.edges[0].node.handle, stuck.edges[0].node.handle, 'the page itself is the one asked for');
  await t.control('DELETE', 'faults');
  await fault({ match: { operation: 'P' }, action: { type: 'stuckCursor', missing: true } });
  assert.deepEqual((await page(null)).pageInfo, { hasNextPage: true, endCursor: null });
  assert.deepEqual((await page(null)).pageInfo, first.pageInfo, 'once, by default');
});

test('cycling and fresh cursors: pages that never end, each asked with a cursor new to it', async () => {
  const doc = 'query P($after: String) { products(first: 2, after: $after) { edges { node { id handle } } pageInfo { hasNextPage endCursor } } }';
  const page = async (after) => (await t.gql(doc, { after })).json.data.products;
  const ids = (p) => p.edges.map((e) => e.node.id);
  const first = await page(null);
  await fault({ match: { operation: 'P' }, times: 0, action: { type: 'cycleCursor', period: 3 } });
  const seen = [];
  let p = await page(null);
  assert.deepEqual(ids(p), ids(first), 'the first page is the store\'s own');
  const contents = [ids(p)];
  for (let i = 0; i < 4; i += 1) {
    assert.equal(p.pageInfo.hasNextPage, true);
    seen.push(p.pageInfo.endCursor);
    p = await page(p.pageInfo.endCursor);
    contents.push(ids(p));
  }
  assert.equal(new Set(seen).size, 3, 'A, B, C');
  assert.equal(seen[3], seen[0], '... then A again');
  assert.equal(new Set(contents.slice(0, 4).map(String)).size, 4, 'every page lists items of its own');
  await t.control('DELETE', 'faults');
  await fault({ match: { operation: 'P' }, times: 0, action: { type: 'freshCursor' } });
  const a = await page(null);
  const b = await page(a.pageInfo.endCursor);
  assert.equal(b.pageInfo.hasNextPage, true);
  assert.notEqual(b.pageInfo.endCursor, a.pageInfo.endCursor);
  assert.deepEqual(ids(b), ids(first), 'the same items under a new cursor');
  await t.control('DELETE', 'faults');
  await fault({ match: { operation: 'P' }, times: 0, action: { type: 'freshCursor', freshIds: true } });
  const c = await page(null);
  const d = await page(c.pageInfo.endCursor);
  const e = await page(d.pageInfo.endCursor);
  assert.deepEqual(ids(c), ids(first), 'the first page as it is');
  assert.equal(new Set([c, d, e].map((x) => x.pageInfo.endCursor)).size, 3, 'a new cursor every page');
  assert.equal(ids(d).length, ids(first).length);
  assert.equal(new Set([...ids(c), ...ids(d), ...ids(e)]).size, 3 * ids(first).length, 'then the same items under new ids');
});

test('transport faults: slow, dropped and stalled bodies', async () => {
  await fault({ match: { operation: 'shop' }, action: { type: 'slowBody', chunkBytes: 64, intervalMs: 5 } });
  const slow = await t.gql(DOCS.verify);
  assert.equal(slow.json.data.shop.name, 'Test Store');

  await fault({ match: { operation: 'shop' }, action: { type: 'drop', afterBytes: 10 } });
  await assert.rejects(t.gql(DOCS.verify), /aborted|socket hang up|ECONNRESET|terminated/);

  await fault({ match: { operation: 'shop' }, action: { type: 'stall' } });
  const ca = fs.readFileSync(t.srv.ca);
  const stalled = await new Promise((resolve) => {
    const req = https.request({ host: '127.0.0.1', port: t.srv.ports.https, method: 'POST', path: '/admin/api/2026-04/graphql.json', servername: 'test-store.myshopify.com', ca,
      headers: { host: 'test-store.myshopify.com', 'x-shopify-access-token': 'shpat_test_token', 'content-type': 'application/json' } }, (res) => {
      let n = 0;
      res.on('data', (c) => { n += c.length; });
      setTimeout(() => { resolve({ status: res.statusCode, partial: n, ended: res.complete }); req.destroy(); }, 300);
    });
    req.end(JSON.stringify({ query: DOCS.verify }));
  });
  assert.equal(stalled.status, 200);
  assert.equal(stalled.ended, false);
  assert.ok(stalled.partial > 0);
});

test('a held answer goes out only when released', async () => {
  await fault({ match: { operation: 'shop' }, action: { type: 'hold' } });
  let answered = false;
  const held = t.gql(DOCS.verify).then((r) => { answered = true; return r; });
  // The rule counts its hit as the answer starts to wait.
  while ((await t.control('GET', 'faults'))[0].hits === 0) await new Promise((r) => setTimeout(r, 10));
  assert.equal((await t.gql(DOCS.markets)).status, 200, 'other requests pass');
  assert.equal(answered, false);
  assert.deepEqual(await t.control('POST', 'faults/release'), { released: 1 });
  const reply = await held;
  assert.equal(reply.json.data.shop.name, 'Test Store');
  assert.deepEqual(await t.control('POST', 'faults/release'), { released: 0 });
});

test('result files can be damaged: CRLF, blank lines, invalid UTF-8, no last LF', async () => {
  const op = (await t.gql(DOCS.bulkRun, { q: '{ products { edges { node { id handle } } } }' })).json.data.bulkOperationRunQuery.bulkOperation;
  await t.control('POST', 'bulk/advance', { id: op.id });
  const node = (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges[0].node;
  const clean = (await t.fetchUrl(node.url)).body;
  await fault({ match: { kind: 'file' }, times: 1, action: { type: 'file', crlf: true, blankLines: true, noFinalNewline: true } });
  const damaged = (await t.fetchUrl(node.url)).body.toString('latin1');
  assert.ok(damaged.includes('\r\n'));
  assert.ok(/\r\n\r\n/.test(damaged), 'blank lines');
  assert.ok(!damaged.endsWith('\n'));
  assert.deepEqual(damaged.split('\r\n').filter((l) => l.trim()), clean.toString('latin1').split('\n').filter(Boolean));
  await fault({ match: { path: '/_files/*' }, times: 1, action: { type: 'file', invalidUtf8: true } });
  const broken = (await t.fetchUrl(node.url)).body;
  assert.throws(() => new TextDecoder('utf-8', { fatal: true }).decode(broken));
  assert.equal((await t.fetchUrl(node.url.replace(/X-Goog-Signature=[0-9a-f]+/, 'X-Goog-Signature=00'))).status, 403);
});

test('a result file made of line templates: repeated, or without end until the client leaves', async () => {
  const op = (await t.gql(DOCS.bulkRun, { q: '{ products { edges { node { id handle } } } }' })).json.data.bulkOperationRunQuery.bulkOperation;
  await t.control('POST', 'bulk/advance', { id: op.id });
  const url = (await t.gql(DOCS.bulkList)).json.data.bulkOperations.edges[0].node.url;
  await fault({ match: { kind: 'file' }, action: { type: 'streamFile', head: ['{"id":"p"}'], lines: ['{"id":"v{n}","__parentId":"p"}'], repeat: 3, tail: ['{"id":"q"}'] } });
  const made = await t.fetchUrl(url);
  assert.equal(made.status, 200);
  assert.deepEqual(jsonl(made.body).map((l) => l.id), ['p', 'v1', 'v2', 'v3', 'q']);
  assert.equal((await t.control('GET', 'faults'))[0].action.sent, made.body.length);

  // Without end: the client reads 4 MiB and leaves; the server sent little more and serves on.
  await t.control('DELETE', 'faults');
  await fault({ match: { kind: 'file' }, action: { type: 'streamFile', lines: ['{"id":"gid://shopify/Product/{n}","handle":"h{n}","title":"t"}'], repeat: 0 } });
  const u = new URL(url);
  const read = await new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port: t.srv.ports.https, path: u.pathname + u.search, servername: u.hostname, ca: fs.readFileSync(t.srv.ca), headers: { host: u.host } }, (res) => {
      let n = 0;
      res.on('data', (c) => {
        n += c.length;
        if (n >= 4 << 20) { req.destroy(); resolve(n); }
      });
      res.on('end', () => reject(new Error('an endless file ended')));
    });
    req.on('error', () => {});
    req.end();
  });
  assert.ok(read >= 4 << 20);
  // What is in flight (the sockets' buffers) is all it can have sent beyond.
  const { sent } = (await t.control('GET', 'faults'))[0].action;
  assert.ok(sent >= read && sent < read + (16 << 20), `sent ${sent} for ${read} read`);
  assert.equal((await t.control('GET', 'health')).ok, true);
});

test('throttle figures as a rule gives them, on chosen operations, answered or throttled', async () => {
  const hostile = { maximumAvailable: 2000, currentlyAvailable: 9000, restoreRate: 1e-9 };
  await fault({ match: { operation: 'shop' }, times: 0, action: { type: 'figures', throttleStatus: hostile } });
  const answered = (await t.gql(DOCS.verify)).json;
  assert.equal(answered.data.shop.name, 'Test Store', 'the request still runs');
  assert.deepEqual(answered.extensions.cost.throttleStatus, hostile);
  assert.deepEqual((await t.gql(DOCS.markets)).json.extensions.cost.throttleStatus.restoreRate, 100, 'other operations keep the bucket');
  await t.control('DELETE', 'faults');
  await fault({ match: { operation: 'shop' }, action: { type: 'figures', throttleStatus: null } });
  const bare = (await t.gql(DOCS.verify)).json;
  assert.equal(bare.data.shop.name, 'Test Store');
  assert.equal(bare.extensions.cost.throttleStatus, undefined, 'null: no figures at all');

  const text = { maximumAvailable: 'NaN', currentlyAvailable: 'NaN', restoreRate: 'NaN' };
  await fault({ match: { operation: 'shop' }, action: { type: 'throttle', throttleStatus: text } });
  const throttled = (await t.gql(DOCS.verify)).json;
  assert.equal(throttled.errors[0].extensions.code, 'THROTTLED');
  assert.equal(throttled.data, undefined);
  assert.deepEqual(throttled.extensions.cost.throttleStatus, text);
});

test('custom domain, storefront page and the bridge install redirect', async () => {
  for (const path of ['/admin', '/admin/auth/login']) {
    const r = await t.request('GET', `https://shop.example-custom.com${path}`);
    assert.equal(r.status, 301);
    assert.equal(r.headers.location, `https://test-store.myshopify.com${path}`);
  }
  const page = await t.request('GET', 'https://shop.example-custom.com/');
  assert.match(page.body.toString(), /Shopify\.shop = "test-store\.myshopify\.com"/);
  const inst = await t.request('GET', 'https://bridge.test/install?shop=test-store.myshopify.com&port=53123&path=%2Fcb');
  assert.equal(inst.status, 302);
  const loc = new URL(inst.headers.location);
  assert.equal(`${loc.origin}${loc.pathname}`, 'http://127.0.0.1:53123/cb');
  assert.equal(loc.searchParams.get('shop'), 'test-store.myshopify.com');
  assert.equal(loc.searchParams.get('access_token'), 'shpat_test_token');
  assert.ok(loc.searchParams.get('scope').split(',').includes('write_products'));
  await t.control('POST', 'settings', { install: { token: 'shpat_read_only', scope: 'read_products', shop: 'OTHER-store.myshopify.com' } });
  const l2 = new URL((await t.request('GET', 'https://bridge.test/install?shop=test-store.myshopify.com&port=1&path=%2Fx')).headers.location);
  assert.deepEqual([l2.searchParams.get('shop'), l2.searchParams.get('access_token'), l2.searchParams.get('scope')], ['OTHER-store.myshopify.com', 'shpat_read_only', 'read_products']);
});

test('requests are recorded with their headers and bodies', async () => {
  await t.control('DELETE', 'requests');
  await t.gql(DOCS.metafieldDefs, { owner: 'PRODUCT' });
  const [rec] = await t.control('GET', 'requests?path=/admin/api/2026-04/graphql.json');
  assert.equal(rec.method, 'POST');
  assert.equal(rec.host, 'test-store.myshopify.com');
  assert.equal(rec.headers['x-shopify-access-token'], 'shpat_test_token');
  assert.deepEqual(JSON.parse(rec.body), { query: DOCS.metafieldDefs, variables: { owner: 'PRODUCT' } });
});

test('the server program prints its ports and stops on SIGTERM', async () => {
  const child = spawn(process.execPath, ['server.mjs', '--port', '0', '--http-port', '0', '--generate', '100000', '--variants', '2'], { cwd: new URL('..', import.meta.url).pathname, stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(child.stdout, 'data');
  const info = JSON.parse(line.toString().split('\n')[0]);
  assert.ok(info.https > 0 && info.http > 0 && fs.existsSync(info.ca));
  const ca = fs.readFileSync(info.ca);
  const body = await new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port: info.https, method: 'POST', path: '/admin/api/2026-04/graphql.json', servername: 'test-store.myshopify.com', ca,
      headers: { host: 'test-store.myshopify.com', 'x-shopify-access-token': 'shpat_test_token', 'content-type': 'application/json' } }, (res) => {
      const c = []; res.on('data', (d) => c.push(d)); res.on('end', () => resolve(JSON.parse(Buffer.concat(c))));
    });
    req.on('error', reject);
    req.end(JSON.stringify({ query: '{ productsCount(limit: null) { count } products(last: 1) { nodes { handle variantsCount { count } } } }' }));
  });
  assert.equal(body.data.productsCount.count, 100003);
  assert.equal(body.data.products.nodes[0].handle, 'draft-lamp');
  child.kill('SIGTERM');
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
});
