// Starts the server in-process and talks to it over real HTTPS.
import https from 'node:https';
import http from 'node:http';
import fs from 'node:fs';
import { startServer } from '../server.mjs';

export const STORE = 'test-store.myshopify.com';
export const TOKEN = 'shpat_test_token';

export async function start(options = {}) {
  const srv = await startServer(options);
  const ca = fs.readFileSync(srv.ca);
  const request = (method, url, { headers = {}, body } = {}) => new Promise((resolve, reject) => {
    const u = new URL(url);
    const plain = u.protocol === 'http:';
    const lib = plain ? http : https;
    const req = lib.request({
      host: '127.0.0.1', port: plain ? srv.ports.http : srv.ports.https, method, path: u.pathname + u.search,
      headers: { host: u.host, ...headers }, ca, servername: plain ? undefined : u.hostname,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
  const gql = async (query, variables, { token = TOKEN, host = STORE, operationName } = {}) => {
    const payload = { query };
    if (variables !== undefined) payload.variables = variables;
    if (operationName) payload.operationName = operationName;
    const r = await request('POST', `https://${host}/admin/api/2026-04/graphql.json`, {
      headers: { 'content-type': 'application/json', 'x-shopify-access-token': token }, body: JSON.stringify(payload),
    });
    let parsed;
    try { parsed = JSON.parse(r.body.toString('utf8')); } catch { parsed = undefined; }
    return { status: r.status, json: parsed, raw: r.body };
  };
  const control = async (method, path, body) => {
    const r = await request(method, `http://127.0.0.1/_control/${path}`, { headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
    return JSON.parse(r.body.toString('utf8'));
  };
  // Fetches a URL handed out by the server (result files, upload targets).
  const fetchUrl = (url, opts) => request(opts?.method ?? 'GET', url, opts);
  return { srv, request, gql, control, fetchUrl, stop: () => srv.stop() };
}

export function multipart(fields, file) {
  const boundary = `----fakeadmin${Date.now()}`;
  const parts = fields.map(({ name, value }) => `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`);
  parts.push(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${file.name}"\r\nContent-Type: ${file.type}\r\n\r\n`);
  const body = Buffer.concat([Buffer.from(parts.join('')), Buffer.from(file.content), Buffer.from(`\r\n--${boundary}--\r\n`)]);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

export const jsonl = (buf) => buf.toString('utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
