// A test CA and a server certificate for the test domains, made with the
// openssl command into a folder of the caller's (never committed).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

export const TEST_DOMAINS = ['test-store.myshopify.com', 'other-store.myshopify.com', 'shop.example-custom.com', 'bridge.test', 'localhost'];
export const TEST_IPS = ['127.0.0.1', '::1'];

const run = (args, cwd) => execFileSync('openssl', args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });

// Returns { dir, caCert, cert, key } (paths). Reuses what is already in `dir`
// when it covers the same names.
export function makeCertificates({ dir, domains = TEST_DOMAINS, ips = TEST_IPS } = {}) {
  const out = dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'fake-admin-tls-'));
  fs.mkdirSync(out, { recursive: true, mode: 0o700 });
  const files = { dir: out, caCert: path.join(out, 'ca.pem'), caKey: path.join(out, 'ca.key'), cert: path.join(out, 'server.pem'), key: path.join(out, 'server.key') };
  const names = [...domains.map((d) => `DNS:${d}`), ...ips.map((ip) => `IP:${ip}`)].join(',');
  const stamp = path.join(out, 'names.txt');
  if (fs.existsSync(files.cert) && fs.existsSync(files.key) && fs.existsSync(files.caCert) && fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === names) return files;
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '30', '-subj', '/CN=quillnest test CA', '-keyout', files.caKey, '-out', files.caCert,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], out);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-subj', `/CN=${domains[0]}`, '-keyout', files.key, '-out', path.join(out, 'server.csr')], out);
  fs.writeFileSync(path.join(out, 'ext.cnf'), `subjectAltName=${names}\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n`);
  run(['x509', '-req', '-in', path.join(out, 'server.csr'), '-CA', files.caCert, '-CAkey', files.caKey, '-CAcreateserial', '-days', '30', '-sha256', '-extfile', path.join(out, 'ext.cnf'), '-out', files.cert], out);
  for (const f of [files.key, files.caKey]) fs.chmodSync(f, 0o600);
  fs.writeFileSync(stamp, names);
  return files;
}
