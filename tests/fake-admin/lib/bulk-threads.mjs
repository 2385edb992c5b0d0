// Bulk queries on threads of their own, so that two jobs run side by side
// as they do on the platform instead of sharing the server's one thread.
import { Worker } from 'node:worker_threads';
import { once } from 'node:events';
import { serializedSnapshot } from './snapshot.mjs';

const THREAD = new URL('./bulk-thread.mjs', import.meta.url);

export class BulkThreads {
  #idle = [];
  #waiting = [];
  #all = [];
  #shared = null; // { store, bytes } until the current pass ends

  // Resolves once every thread has loaded the schema and run its warm-up.
  static async start(count) {
    const pool = new BulkThreads();
    await Promise.all(Array.from({ length: count }, async () => {
      const w = new Worker(THREAD);
      pool.#all.push(w);
      const [message] = await once(w, 'message');
      if (!message.ready) throw new Error('bulk thread did not start');
      pool.#idle.push(w);
    }));
    return pool;
  }

  // Runs a query job, its result file in `filesDir`; the result is what
  // runQueryJob returns.
  async run(store, op, filesDir) {
    let w = this.#idle.pop() ?? await new Promise((resolve) => this.#waiting.push(resolve));
    // The operation's cancel request reaches the thread through memory they share.
    const cancel = new SharedArrayBuffer(4);
    const flag = new Int32Array(cancel);
    Atomics.store(flag, 0, op.cancelRequested ? 1 : 0);
    Object.defineProperty(op, 'cancelRequested', {
      get: () => Atomics.load(flag, 0) === 1, set: (v) => Atomics.store(flag, 0, v ? 1 : 0), configurable: true, enumerable: true,
    });
    try {
      return await new Promise((resolve, reject) => {
        const onMessage = (m) => {
          if (m.progress) { Object.assign(op, m.progress); return; }
          if (!m.done) return;
          w.off('message', onMessage);
          w.off('error', onError);
          store.smartMembersRead += m.smartMembersRead;
          resolve(m.done);
        };
        const onError = (e) => {
          w.off('message', onMessage);
          // A thread that died is replaced; the new one loads while the next job waits.
          const i = this.#all.indexOf(w);
          w = new Worker(THREAD);
          this.#all[i] = w;
          reject(e);
        };
        w.on('message', onMessage);
        w.once('error', onError);
        const job = { num: op.num, query: op.query, groupObjects: op.groupObjects, scopes: op.scopes };
        const snapshot = this.#snapshotOf(store);
        w.postMessage({ snapshot, op: job, filesDir, cancel });
      });
    } finally {
      const next = this.#waiting.shift();
      if (next) next(w); else this.#idle.push(w);
    }
  }

  // Jobs started in one pass over the operations (a listing starts every
  // new one at once) see the store as it is then: it is serialised once for
  // all of them, and each thread decodes its own copy, so that the second
  // job does not wait for the first one's copy on the server's thread.
  #snapshotOf(store) {
    if (this.#shared?.store !== store) {
      this.#shared = { store, bytes: serializedSnapshot(store) };
      queueMicrotask(() => { this.#shared = null; });
    }
    return this.#shared.bytes;
  }

  async close() { await Promise.all(this.#all.map((w) => w.terminate())); }
}
