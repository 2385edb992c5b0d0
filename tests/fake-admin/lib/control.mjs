// The loopback control endpoint (/_control/...): seeding, settings, tokens,
// faults, bulk operations and the recorded requests.
import { Store } from './store.mjs';
import { applySeed, DEFAULT_SEEDS } from './seed.mjs';
import { parseGid, gid } from './gid.mjs';
import { advance } from './bulk.mjs';

function storeOf(app, domain) {
  const s = domain ? app.stores.get(domain) : app.defaultStore();
  if (!s) throw new Error(`no store ${domain}`);
  return s;
}

const opSummary = (op) => ({
  id: gid('BulkOperation', op.num), type: op.type, status: op.status, errorCode: op.errorCode, createdAt: op.createdAt, completedAt: op.completedAt,
  objectCount: op.objectCount, rootObjectCount: op.rootObjectCount, groupObjects: op.groupObjects, query: op.query, resultFile: op.resultFile ?? null,
  stagedUploadPath: op.stagedUploadPath ?? null, reads: op.reads ?? 0,
});

export async function handleControl(app, method, url, body) {
  const out = await dispatch(app, method, url, body);
  return out instanceof Reply ? out : new Reply(200, out);
}

export class Reply { constructor(status, body) { this.status = status; this.body = body; } }

async function dispatch(app, method, url, body) {
  const route = `${method} ${url.pathname.replace(/\/+$/, '')}`;
  const q = (k) => url.searchParams.get(k) ?? body[k];
  switch (route) {
    case 'GET /_control/health': return { ok: true, ports: app.ports };
    case 'GET /_control/stores':
      return [...app.stores.values()].map((s) => ({ domain: s.domain, name: s.shop.name, products: s.products.length, collections: s.collections.size, bulkOperations: s.bulkOperations.length, tokens: [...s.tokens.keys()] }));
    case 'POST /_control/reset': app.reset(); return { ok: true };
    case 'POST /_control/seed': {
      // { domain, data, merge? }: replaces the store unless merge is true;
      // data may hold `generate` for the catalogue generator.
      const domain = body.domain ?? app.defaultStore().domain;
      const base = body.merge ? app.stores.get(domain) : null;
      const store = base ?? applySeed(new Store(domain), body.keepDefaults === false ? {} : { tokens: DEFAULT_SEEDS[domain]?.tokens ?? [{ token: 'shpat_test_token' }] });
      applySeed(store, body.data ?? {});
      app.stores.set(domain, store);
      return { domain, products: store.products.length, collections: store.collections.size };
    }
    case 'GET /_control/store': {
      const s = storeOf(app, q('domain'));
      const limit = Number(q('limit') ?? 50);
      return {
        shop: s.shop, products: s.products.slice(0, limit), productCount: s.products.length,
        collections: [...s.collections.values()], metafieldDefinitions: s.metafieldDefinitions, metaobjects: s.metaobjects,
        markets: s.markets, locales: s.locales, translations: [...s.translations.values()], bulk: s.bulk, rateLimit: s.rateLimit, costLimit: s.costLimit,
        smartMembersRead: s.smartMembersRead,
      };
    }
    case 'GET /_control/product': {
      const s = storeOf(app, q('domain'));
      const p = q('handle') ? s.products.byHandle(q('handle')) : s.products.get(parseGid(q('id'))?.num ?? Number(q('id')));
      return p ?? new Reply(404, { error: 'no such product' });
    }
    case 'POST /_control/settings': {
      const s = storeOf(app, body.domain);
      if (body.bulk) Object.assign(s.bulk, body.bulk);
      if (body.rateLimit) Object.assign(s.rateLimit, body.rateLimit, body.rateLimit.available === undefined ? {} : { at: Date.now() });
      if (body.costLimit !== undefined) s.costLimit = body.costLimit;
      if (body.shop) Object.assign(s.shop, body.shop);
      if (body.install !== undefined) s.install = body.install;
      return { bulk: s.bulk, rateLimit: s.rateLimit, costLimit: s.costLimit, install: s.install ?? null };
    }
    case 'POST /_control/rate-limit/advance': {
      const rl = storeOf(app, body.domain).rateLimit;
      const seconds = Number(body.seconds);
      if (!rl.manualClock || !(seconds >= 0)) return new Reply(400, { error: 'needs rateLimit.manualClock and seconds >= 0' });
      rl.available = Math.min(rl.maximumAvailable, rl.available + seconds * rl.restoreRate);
      return { available: rl.available };
    }
    case 'POST /_control/tokens': {
      const s = storeOf(app, body.domain);
      s.tokens.set(body.token, { scopes: body.scopes ?? s.tokens.get(body.token)?.scopes ?? [], status: body.status ?? 200, missingScope: body.missingScope });
      return { ok: true };
    }
    case 'DELETE /_control/tokens': storeOf(app, q('domain')).tokens.delete(q('token')); return { ok: true };
    case 'GET /_control/bulk': return storeOf(app, q('domain')).bulkOperations.map(opSummary);
    case 'POST /_control/bulk/advance': {
      const s = storeOf(app, body.domain);
      const num = body.id == null ? null : parseGid(body.id)?.num ?? Number(body.id);
      const op = num == null ? s.bulkOperations.at(-1) : s.bulkOperations.find((o) => o.num === num);
      if (!op) return new Reply(404, { error: 'no such bulk operation' });
      const env = { files: app.files, fileBase: `https://${s.domain}`, app };
      await advance(s, op, env, body.to ?? 'COMPLETED', body.errorCode ?? null);
      return opSummary(op);
    }
    case 'GET /_control/uploads': {
      const s = storeOf(app, q('domain'));
      return [...s.stagedUploads.entries()].map(([key, u]) => ({ key, resource: u.resource, uploaded: !!u.content, bytes: u.content?.length ?? 0, content: u.content ? u.content.toString('utf8') : null }));
    }
    case 'GET /_control/faults': return app.faults.list();
    case 'POST /_control/faults': return (body.rules ?? [body]).map((r) => app.faults.add(r)).map((r) => ({ id: r.id }));
    case 'DELETE /_control/faults': app.faults.clear(); return { ok: true };
    case 'POST /_control/faults/release': return { released: app.faults.release() };
    case 'GET /_control/requests': {
      const since = Number(q('since') ?? 0);
      const path = q('path');
      return app.requests.filter((r) => r.seq > since && (!path || r.path === path));
    }
    case 'DELETE /_control/requests': app.requests = []; return { ok: true };
    default: {
      const m = /^DELETE \/_control\/faults\/(.+)$/.exec(route);
      if (m) { app.faults.remove(m[1]); return { ok: true }; }
      return new Reply(404, { error: `unknown control route ${route}` });
    }
  }
}
