// The request handler: Admin API, result files, staged uploads, custom
// domains, the bridge's install page, faults and request recording.
import fs from 'node:fs';
import crypto from 'node:crypto';
import { parse } from 'graphql';
import { API_VERSION } from './schema.mjs';
import { buildStores, DEFAULT_SEEDS } from './seed.mjs';
import { runGraphQL } from './graphql.mjs';
import { Faults, cyclePages, damageFile, reportFigures, stickPages, streamLines } from './faults.mjs';
import { FileStore, storageError } from './files.mjs';
import { parseMultipart } from './multipart.mjs';
import { INVALID_TOKEN_BODY, forbiddenBody, MISSING_QUERY_BODY, throttledError } from './errors.mjs';
import { handleControl } from './control.mjs';

const GRAPHQL_PATH = `/admin/api/${API_VERSION}/graphql.json`;
const MAX_RECORDED = 5000;
const json = (status, obj, headers = {}) => ({ status, headers: { 'content-type': 'application/json; charset=utf-8', ...headers }, body: Buffer.from(JSON.stringify(obj)) });
const text = (status, body, type = 'text/plain; charset=utf-8', headers = {}) => ({ status, headers: { 'content-type': type, ...headers }, body: Buffer.from(body) });
const isLoopback = (addr) => addr === '127.0.0.1' || addr === '::1' || addr === '::ffff:127.0.0.1' || String(addr).startsWith('127.');

export class FakeAdmin {
  constructor({ seeds = DEFAULT_SEEDS, filesDir, bridgeHosts = ['bridge.test'] } = {}) {
    this.seeds = seeds;
    this.stores = buildStores(seeds);
    this.faults = new Faults();
    this.requests = [];
    this.seq = 0;
    this.files = new FileStore(filesDir);
    this.bridgeHosts = bridgeHosts;
    this.ports = {};
    this.openSockets = new Set();
  }

  reset() { this.stores = buildStores(this.seeds); this.faults.clear(); this.requests = []; }

  storeFor(host) {
    if (this.stores.has(host)) return { store: this.stores.get(host), custom: false };
    for (const s of this.stores.values()) if (s.shop.customDomains?.includes(host)) return { store: s, custom: true };
    return null;
  }

  defaultStore() { return this.stores.values().next().value; }

  fileBase(store, scheme, hostHeader) {
    if (store?.bulk.fileScheme === 'http' && this.ports.http) return `http://${hostHeader.replace(/:\d+$/, '')}:${this.ports.http}`;
    return `${scheme}://${hostHeader}`;
  }

  record(req, url, body, scheme) {
    this.seq += 1;
    this.requests.push({
      seq: this.seq, at: new Date().toISOString(), scheme, method: req.method, host: req.headers.host ?? '', path: url.pathname,
      query: url.search, headers: { ...req.headers }, body: body.toString('utf8'), remoteAddress: req.socket.remoteAddress,
    });
    if (this.requests.length > MAX_RECORDED) this.requests.splice(0, this.requests.length - MAX_RECORDED);
  }

  async handle(req, res, scheme) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/_control/')) {
      if (!isLoopback(req.socket.remoteAddress)) return this.send(res, text(403, 'control is loopback only'));
      let payload = {};
      try { payload = body.length ? JSON.parse(body.toString('utf8')) : {}; } catch { return this.send(res, json(400, { error: 'body is not JSON' })); }
      try {
        const r = await handleControl(this, req.method, url, payload);
        return this.send(res, json(r.status, r.body));
      } catch (e) {
        return this.send(res, json(400, { error: String(e.message ?? e) }));
      }
    }
    this.record(req, url, body, scheme);
    const host = String(req.headers.host ?? '').replace(/:\d+$/, '').replace(/^\[|\]$/g, '').toLowerCase();
    const info = { path: url.pathname, host, method: req.method, kind: 'other' };
    let resp;
    try {
      resp = await this.route(req, url, body, host, scheme, info);
    } catch (e) {
      resp = json(500, { errors: [{ message: 'Internal error. Looks like something went wrong on our end.', extensions: { code: 'INTERNAL_SERVER_ERROR', detail: String(e?.stack ?? e) } }] });
    }
    const transport = this.faults.take(info, ['delay', 'hold', 'slowBody', 'stall', 'drop', 'malformedJson', ...(info.kind === 'file' ? ['file', 'streamFile'] : [])]);
    if (transport?.type === 'streamFile' && resp.status === 200) return streamLines(res, transport);
    if (transport?.type === 'file' && resp.status === 200) resp = { ...resp, body: damageFile(resp.file ? fs.readFileSync(resp.file) : resp.body, transport), file: null };
    if (transport?.type === 'malformedJson') resp = { ...resp, body: Buffer.concat([resp.body ?? Buffer.from('{"data":'), Buffer.from('{"unterminated')]).subarray(0, Math.max(8, Math.floor((resp.body?.length ?? 20) / 2))) };
    return this.send(res, resp, transport);
  }

  replacement(info) {
    const a = this.faults.take(info, ['status', 'graphqlErrors', 'throttle']);
    if (!a) return null;
    if (a.type === 'status') {
      const body = a.body === undefined ? Buffer.from('') : Buffer.from(typeof a.body === 'string' ? a.body : JSON.stringify(a.body));
      return { status: a.status, headers: { 'content-type': a.contentType ?? (typeof a.body === 'object' ? 'application/json; charset=utf-8' : 'text/plain; charset=utf-8'), ...(a.headers ?? {}) }, body };
    }
    if (a.type === 'throttle') {
      const status = 'throttleStatus' in a ? a.throttleStatus : { maximumAvailable: 2000, currentlyAvailable: a.available ?? 0, restoreRate: 100 };
      return json(200, { errors: [throttledError()], extensions: { cost: { requestedQueryCost: a.cost ?? 100, actualQueryCost: null, ...(status === null ? {} : { throttleStatus: status }) } } });
    }
    return json(200, { errors: a.errors ?? [{ message: 'Internal error. Looks like something went wrong on our end.', extensions: { code: 'INTERNAL_SERVER_ERROR' } }], ...(a.data !== undefined ? { data: a.data } : {}) });
  }

  async route(req, url, body, host, scheme, info) {
    const p = url.pathname;
    if (p.startsWith('/_files/')) { info.kind = 'file'; return this.replacement(info) ?? this.serveFile(url); }
    if (p.startsWith('/_staged/')) { info.kind = 'upload'; return this.replacement(info) ?? this.upload(req, url, body); }
    if (this.bridgeHosts.includes(host) || p === '/install') { info.kind = 'install'; return this.replacement(info) ?? this.install(url); }
    const found = this.storeFor(host);
    if (found?.custom) {
      info.kind = 'storefront';
      const r = this.replacement(info);
      if (r) return r;
      if (p === '/admin' || p.startsWith('/admin/')) return text(301, `<html><body>You are being <a href="https://${found.store.domain}${p}">redirected</a>.</body></html>`, 'text/html; charset=utf-8', { location: `https://${found.store.domain}${p}${url.search}` });
      return text(200, storefrontPage(found.store), 'text/html; charset=utf-8');
    }
    const store = found?.store ?? this.defaultStore();
    if (p === GRAPHQL_PATH) { info.kind = 'graphql'; return this.graphql(req, url, body, store, scheme, info); }
    if (/^\/admin\/api\/[^/]+\/graphql\.json$/.test(p)) { info.kind = 'graphql'; return this.replacement(info) ?? json(404, { errors: 'Not Found' }); }
    info.kind = 'storefront';
    const r = this.replacement(info);
    if (r) return r;
    if (p === '/admin') return text(302, '', 'text/html; charset=utf-8', { location: `https://${store.domain}/admin/auth/login` });
    if (p === '/' || p === '') return text(200, storefrontPage(store), 'text/html; charset=utf-8');
    return text(404, 'Not Found');
  }

  async graphql(req, url, body, store, scheme, info) {
    let payload = null;
    const ctype = String(req.headers['content-type'] ?? '');
    if (req.method === 'GET') payload = { query: url.searchParams.get('query'), operationName: url.searchParams.get('operationName') };
    else if (ctype.includes('application/graphql')) payload = { query: body.toString('utf8') };
    else { try { payload = JSON.parse(body.toString('utf8')); } catch { payload = null; } }
    if (payload && typeof payload.query === 'string') {
      info.operation = payload.operationName ?? undefined;
      try {
        const doc = parse(payload.query);
        const op = doc.definitions.find((d) => d.kind === 'OperationDefinition' && (!payload.operationName || d.name?.value === payload.operationName));
        info.operation ??= op?.name?.value;
        info.rootFields = op ? op.selectionSet.selections.filter((s) => s.kind === 'Field').map((s) => s.name.value) : [];
      } catch { /* the executor reports it */ }
    }
    const token = req.headers['x-shopify-access-token'];
    const tok = typeof token === 'string' ? store.tokens.get(token) : undefined;
    if (!tok || tok.status === 401) return json(401, INVALID_TOKEN_BODY);
    if (tok.status === 403) return json(403, forbiddenBody(tok.missingScope));
    const replaced = this.replacement(info);
    if (replaced) return replaced;
    if (!payload || typeof payload.query !== 'string' || payload.query === '') return json(400, MISSING_QUERY_BODY);
    const variables = payload.variables ?? undefined;
    if (variables !== undefined && (typeof variables !== 'object' || Array.isArray(variables))) return json(400, { errors: { variables: 'Variables must be a JSON object' } });
    const env = { files: this.files, fileBase: this.fileBase(store, scheme, req.headers.host ?? store.domain), app: this };
    const reply = await runGraphQL(store, tok.scopes, { query: payload.query, variables: variables ?? undefined, operationName: payload.operationName ?? undefined }, { env });
    const paging = this.faults.take(info, ['stuckCursor', 'cycleCursor', 'freshCursor']);
    if (paging?.type === 'stuckCursor') stickPages(reply.data, paging, variables);
    else if (paging) cyclePages(reply.data, paging, variables);
    const figures = this.faults.take(info, ['figures']);
    if (figures) reportFigures(reply, figures.throttleStatus ?? null);
    return json(200, reply, { 'x-shopify-api-version': API_VERSION, 'x-request-id': crypto.randomUUID() });
  }

  serveFile(url) {
    const name = decodeURIComponent(url.pathname.slice('/_files/'.length));
    const file = this.files.pathOf(name);
    if (!fs.existsSync(file)) return text(404, storageError('NoSuchKey', 'The specified key does not exist.'), 'application/xml; charset=UTF-8');
    if (!this.files.verify(name, url.searchParams)) return text(403, storageError('AccessDenied', 'Access denied.'), 'application/xml; charset=UTF-8');
    return { status: 200, headers: { 'content-type': 'application/jsonl', 'content-length': String(fs.statSync(file).size) }, file };
  }

  findUpload(key) {
    for (const s of this.stores.values()) { const u = s.stagedUploads.get(key); if (u) return u; }
    return null;
  }

  upload(req, url, body) {
    const xml = (status, code, msg) => text(status, storageError(code, msg), 'application/xml; charset=UTF-8');
    if (req.method === 'PUT') {
      const key = decodeURIComponent(url.pathname.slice('/_staged/'.length));
      const u = this.findUpload(key);
      if (!u || url.searchParams.get('X-Goog-Signature') !== u.signature) return xml(403, 'AccessDenied', 'Invalid signature.');
      u.content = body; u.uploadedAt = new Date().toISOString();
      return text(200, '');
    }
    if (req.method !== 'POST') return xml(405, 'MethodNotAllowed', 'The specified method is not allowed against this resource.');
    const parts = parseMultipart(body, req.headers['content-type']);
    if (!parts) return xml(400, 'InvalidArgument', 'Invalid argument: the request is not multipart/form-data.');
    const field = (n) => parts.find((x) => x.name === n && x.filename === null)?.content.toString('utf8');
    const key = field('key');
    const u = key && this.findUpload(key);
    if (!u) return xml(403, 'AccessDenied', `Invalid according to Policy: Policy Condition failed: ["eq", "$key", "${key ?? ''}"]`);
    if (field('policy') !== u.policy || field('x-goog-signature') !== u.signature) return xml(403, 'AccessDenied', 'Invalid according to Policy: Policy did not match the signature.');
    const filePart = parts.find((x) => x.name === 'file');
    if (!filePart) return xml(400, 'InvalidArgument', 'Invalid argument: the form has no file.');
    u.content = filePart.content;
    u.uploadedAt = new Date().toISOString();
    if (field('success_action_status') === '201') {
      return text(201, `<?xml version="1.0" encoding="UTF-8"?><PostResponse><Location>https://${req.headers.host}/_staged/${key}</Location><Bucket>fake-admin-staged-uploads</Bucket><Key>${key}</Key><ETag>"${crypto.createHash('md5').update(u.content).digest('hex')}"</ETag></PostResponse>`, 'application/xml; charset=UTF-8');
    }
    return { status: 204, headers: {}, body: Buffer.alloc(0) };
  }

  install(url) {
    const shop = url.searchParams.get('shop');
    const port = url.searchParams.get('port');
    const path = url.searchParams.get('path') ?? '/cb';
    if (!shop || !port || !/^\d+$/.test(port)) return text(400, 'shop and port are required');
    const store = this.stores.get(shop.toLowerCase());
    if (!store) return text(404, `No store ${shop}`);
    const inst = store.install ?? {};
    const token = inst.token ?? store.tokens.keys().next().value;
    const scope = inst.scope ?? (store.tokens.get(token)?.scopes ?? []).join(',');
    const q = new URLSearchParams();
    q.set('shop', inst.shop ?? store.domain);
    if (!inst.omitToken) q.set('access_token', token);
    q.set('scope', scope);
    return text(302, '', 'text/html; charset=utf-8', { location: `http://127.0.0.1:${port}${path}?${q}` });
  }

  async send(res, resp, transport) {
    const headers = { ...resp.headers };
    if (resp.file && !transport) {
      res.writeHead(resp.status, headers);
      fs.createReadStream(resp.file).pipe(res);
      return;
    }
    const body = resp.file ? fs.readFileSync(resp.file) : resp.body ?? Buffer.alloc(0);
    headers['content-length'] = String(body.length);
    if (transport?.type === 'delay') await sleep(transport.ms ?? 1000);
    if (transport?.type === 'hold') await this.faults.hold();
    if (transport?.type === 'stall' && transport.beforeHeaders) return; // never answers
    res.writeHead(resp.status, headers);
    if (transport?.type === 'stall') { res.write(body.subarray(0, Math.floor(body.length / 2))); return; }
    if (transport?.type === 'drop') {
      const n = transport.afterBytes ?? Math.floor(body.length / 2);
      res.write(body.subarray(0, n), () => res.socket?.destroy());
      return;
    }
    if (transport?.type === 'slowBody') {
      const size = transport.chunkBytes ?? 16;
      for (let i = 0; i < body.length; i += size) {
        if (res.destroyed) return;
        res.write(body.subarray(i, i + size));
        await sleep(transport.intervalMs ?? 50);
      }
      res.end();
      return;
    }
    res.end(body);
  }

  track(socket) { this.openSockets.add(socket); socket.once('close', () => this.openSockets.delete(socket)); }

  closeSockets() { for (const s of this.openSockets) s.destroy(); this.openSockets.clear(); }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function storefrontPage(store) {
  return `<!doctype html><html><head><title>${store.shop.name}</title><script>var Shopify = Shopify || {};\nShopify.shop = "${store.domain}";\nShopify.locale = "en";</script>`
    + `<link rel="preconnect" href="https://cdn.shopify.com"></head><body><h1>${store.shop.name}</h1></body></html>`;
}
