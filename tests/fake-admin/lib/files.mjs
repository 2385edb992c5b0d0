// Result files and staged uploads on disk, with signed URLs like the
// platform's storage hands out.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';

export class FileStore {
  constructor(dir) {
    this.dir = dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'fake-admin-files-'));
    this.owned = !dir;
    this.secret = crypto.randomBytes(16).toString('hex');
    fs.mkdirSync(this.dir, { recursive: true });
  }

  pathOf(name) { return path.join(this.dir, name.replace(/[^A-Za-z0-9._-]/g, '_')); }

  sign(name, expires) { return crypto.createHmac('sha256', this.secret).update(`${name}\n${expires}`).digest('hex'); }

  // "https://host/_files/<name>?X-Goog-Algorithm=...&X-Goog-Expires=...&X-Goog-Signature=..."
  url(base, name) {
    const expires = Math.floor(Date.now() / 1000) + 7 * 24 * 3600;
    const q = new URLSearchParams({ 'X-Goog-Algorithm': 'GOOG4-RSA-SHA256', 'X-Goog-Credential': 'fake-admin/storage', 'X-Goog-Date': String(expires), 'X-Goog-Expires': '604800', 'X-Goog-SignedHeaders': 'host', 'X-Goog-Signature': this.sign(name, expires) });
    return `${base}/_files/${encodeURIComponent(name)}?${q}`;
  }

  verify(name, query) {
    const expires = query.get('X-Goog-Date');
    const sig = query.get('X-Goog-Signature');
    return !!sig && !!expires && sig === this.sign(name, expires) && Number(expires) >= Math.floor(Date.now() / 1000);
  }

  cleanup() { if (this.owned) fs.rmSync(this.dir, { recursive: true, force: true }); }
}

export const storageError = (code, message) =>
  `<?xml version='1.0' encoding='UTF-8'?><Error><Code>${code}</Code><Message>${message}</Message></Error>`;
