// A thread that runs bulk queries, one at a time, each against a snapshot
// of its store taken when the job started.
import { parentPort } from 'node:worker_threads';
import { loadSchema } from './schema.mjs';
import { runQueryJob } from './bulk.mjs';
import { storeFromBytes } from './snapshot.mjs';
import { FileStore } from './files.mjs';
import { Store } from './store.mjs';
import { generateCatalogue } from './generator.mjs';
import { ALL_SCOPES } from './seed.mjs';

loadSchema();

// A job of a fresh thread ran its query's code cold, several times slower
// than the next one: each thread runs the catalogue's shapes once on a
// small store of its own before it takes a job.
async function warmUp() {
  const store = new Store('warm-up.myshopify.com');
  generateCatalogue(store, { products: 60, variantsPerProduct: 2, collections: 20 });
  const members = 'products { edges { node { id handle } } }';
  const queries = [
    `{ collections { edges { node { id handle title sortOrder ruleSet { appliedDisjunctively rules { column relation condition } } ${members} m: metafield(namespace: "custom", key: "a") { value type } } } } }`,
    `{ products { edges { node { id handle title variants { edges { node { id sku price } } } } } } }`,
  ];
  for (const [i, query] of queries.entries()) {
    await runQueryJob(store, { num: i, query, scopes: ALL_SCOPES, objectCount: 0, rootObjectCount: 0 }, { files: { pathOf: () => '/dev/null' } });
  }
}
await warmUp();
parentPort.on('message', async ({ snapshot, op, filesDir, cancel }) => {
  const store = storeFromBytes(snapshot);
  const readBefore = store.smartMembersRead;
  const flag = new Int32Array(cancel);
  // The job's counts go back as it runs; the request to cancel comes in through the shared flag.
  const seen = {
    ...op,
    get cancelRequested() { return Atomics.load(flag, 0) === 1; },
    set objectCount(n) { parentPort.postMessage({ progress: { objectCount: n } }); },
    set rootObjectCount(n) { parentPort.postMessage({ progress: { rootObjectCount: n } }); },
  };
  let result;
  try {
    const r = await runQueryJob(store, seen, { files: { pathOf: (name) => FileStore.prototype.pathOf.call({ dir: filesDir }, name) } });
    result = { failed: r.failed, resultName: r.resultName, roots: r.roots, out: { lines: r.out.lines, bytes: r.out.bytes } };
  } catch (e) {
    result = { failed: 'INTERNAL_SERVER_ERROR', error: String(e?.stack ?? e) };
  }
  parentPort.postMessage({ done: result, smartMembersRead: store.smartMembersRead - readBefore });
});
parentPort.postMessage({ ready: true });
