#!/usr/bin/env node
// The fake Admin API server. As a program it prints its ports as one JSON
// line and stops cleanly on SIGTERM; as a module it offers startServer().
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';
import { FakeAdmin } from './lib/app.mjs';
import { DEFAULT_SEEDS } from './lib/seed.mjs';
import { makeCertificates } from './lib/tls.mjs';
import { loadSchema } from './lib/schema.mjs';
import { BulkThreads } from './lib/bulk-threads.mjs';

const IDLE_CONNECTION_MS = 10 * 60 * 1000;

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => { server.off('error', reject); resolve(server.address().port); });
  });
}

// options: port (HTTPS, 0 picks one), httpPort (plain HTTP; 0 picks one,
// null for none), host, cert + key (PEM paths) or tlsDir (made with openssl),
// seeds (domain -> seed data), generate (catalogue options for the first store),
// bulkThreads (threads that run bulk queries side by side; 0: on the server's own).
export async function startServer(options = {}) {
  loadSchema();
  const seeds = { ...(options.seeds ?? DEFAULT_SEEDS) };
  if (options.generate) {
    const first = Object.keys(seeds)[0];
    seeds[first] = { ...seeds[first], generate: options.generate };
  }
  const app = new FakeAdmin({ seeds, filesDir: options.filesDir, bridgeHosts: options.bridgeHosts });
  if (options.bulkThreads > 0) app.bulkThreads = await BulkThreads.start(options.bulkThreads);
  const host = options.host ?? '127.0.0.1';
  let tls = null;
  if (options.cert && options.key) tls = { cert: options.cert, key: options.key, caCert: options.ca ?? null };
  else tls = makeCertificates({ dir: options.tlsDir });
  const tlsTemp = !options.cert && !options.tlsDir;
  const servers = [];
  const secure = https.createServer({ cert: fs.readFileSync(tls.cert), key: fs.readFileSync(tls.key) }, (req, res) => app.handle(req, res, 'https'));
  secure.on('secureConnection', (s) => app.track(s));
  // An idle connection is closed by its client, never by the server: a
  // server that closes one as its client sends on it again (on a loaded
  // machine the gap between two requests can pass the 5 s default) resets
  // that request.
  secure.keepAliveTimeout = IDLE_CONNECTION_MS;
  servers.push(secure);
  const ports = { https: await listen(secure, options.port ?? 0, host) };
  if (options.httpPort !== null && options.httpPort !== false) {
    const plain = http.createServer((req, res) => app.handle(req, res, 'http'));
    plain.on('connection', (s) => app.track(s));
    plain.keepAliveTimeout = IDLE_CONNECTION_MS;
    servers.push(plain);
    ports.http = await listen(plain, options.httpPort ?? 0, options.httpHost ?? host);
  }
  app.ports = ports;
  let stopped = false;
  return {
    app,
    ports,
    ca: tls.caCert,
    cert: tls.cert,
    key: tls.key,
    controlUrl: ports.http ? `http://127.0.0.1:${ports.http}/_control/` : `https://127.0.0.1:${ports.https}/_control/`,
    async stop() {
      if (stopped) return;
      stopped = true;
      app.closeSockets();
      await Promise.all(servers.map((s) => new Promise((r) => { s.closeAllConnections?.(); s.close(() => r()); })));
      await app.bulkThreads?.close();
      app.files.cleanup();
      if (tlsTemp) fs.rmSync(tls.dir, { recursive: true, force: true });
    },
  };
}

function parseArgs(argv) {
  const out = {};
  const num = (v) => (v === undefined ? undefined : Number(v));
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    const v = () => { i += 1; if (argv[i] === undefined) throw new Error(`${a} needs a value`); return argv[i]; };
    switch (a) {
      case '--port': out.port = num(v()); break;
      case '--http-port': out.httpPort = num(v()); break;
      case '--no-http': out.httpPort = null; break;
      case '--host': out.host = v(); break;
      case '--http-host': out.httpHost = v(); break;
      case '--cert': out.cert = v(); break;
      case '--key': out.key = v(); break;
      case '--ca': out.ca = v(); break;
      case '--tls-dir': out.tlsDir = v(); break;
      case '--files-dir': out.filesDir = v(); break;
      case '--seed': {
        const data = JSON.parse(fs.readFileSync(v(), 'utf8'));
        out.seeds = { ...DEFAULT_SEEDS, ...(data.stores ?? data) };
        break;
      }
      case '--seed-only': {
        const data = JSON.parse(fs.readFileSync(v(), 'utf8'));
        out.seeds = data.stores ?? data;
        break;
      }
      case '--generate': out.generate = { ...(out.generate ?? {}), products: num(v()) }; break;
      case '--variants': out.generate = { ...(out.generate ?? {}), variantsPerProduct: num(v()) }; break;
      case '--images': out.generate = { ...(out.generate ?? {}), imagesPerProduct: num(v()) }; break;
      case '--collections': out.generate = { ...(out.generate ?? {}), collections: num(v()) }; break;
      case '--metaobjects': out.generate = { ...(out.generate ?? {}), metaobjects: num(v()) }; break;
      case '--random-seed': out.generate = { ...(out.generate ?? {}), seed: v() }; break;
      case '--bulk-threads': out.bulkThreads = num(v()); break;
      case '--help':
        process.stdout.write('usage: node server.mjs [--port N] [--http-port N|--no-http] [--host H] [--cert F --key F [--ca F] | --tls-dir D]\n'
          + '       [--seed FILE | --seed-only FILE] [--generate N [--variants M] [--images K] [--collections C] [--metaobjects K] [--random-seed S]] [--files-dir D] [--bulk-threads N]\n');
        process.exit(0);
        break;
      default: throw new Error(`unknown argument ${a}`);
    }
  }
  return out;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(fileURLToPath(import.meta.url))) {
  let opts;
  try { opts = parseArgs(process.argv.slice(2)); } catch (e) { process.stderr.write(`${e.message}\n`); process.exit(2); }
  const srv = await startServer(opts).catch((e) => { process.stderr.write(`fake-admin: ${e.message}\n`); process.exit(1); });
  process.stdout.write(`${JSON.stringify({ https: srv.ports.https, http: srv.ports.http ?? null, control: srv.controlUrl, ca: srv.ca, pid: process.pid })}\n`);
  const shutdown = async () => { await srv.stop(); process.exit(0); };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}
