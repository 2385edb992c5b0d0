// A thread that runs bulk queries, one at a time, each against a snapshot
// of its store taken when the job started.
import { parentPort } from 'node:worker_threads';
import { loadSchema } from './schema.mjs';
import { runQueryJob } from './bulk.mjs';
import { storeFromSnapshot } from './snapshot.mjs';
import { FileStore } from './files.mjs';

loadSchema();
parentPort.on('message', async ({ snapshot, op, filesDir, cancel }) => {
  const store = storeFromSnapshot(snapshot);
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
  parentPort.postMessage({ done: result, smartMembersRead: store.smartMembersRead - snapshot.smartMembersRead });
});
parentPort.postMessage({ ready: true });
