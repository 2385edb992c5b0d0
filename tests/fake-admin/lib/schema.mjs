// Loads the real Admin API 2026-04 introspection result (fetched by setup.sh)
// and the access scopes it lists per type and field.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { buildClientSchema } from 'graphql';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DEFAULT_SCHEMA_PATH = path.join(here, '..', '.cache', 'admin_2026-04.json.gz');
export const API_VERSION = '2026-04';

let loaded = null;

// The built schema is immutable, so one copy serves every server in the process.
export function loadSchema(schemaPath = process.env.FAKE_ADMIN_SCHEMA || DEFAULT_SCHEMA_PATH) {
  if (loaded && loaded.path === schemaPath) return loaded;
  if (!fs.existsSync(schemaPath)) {
    throw new Error(`schema file ${schemaPath} is missing: run tests/fake-admin/setup.sh first`);
  }
  const raw = JSON.parse(zlib.gunzipSync(fs.readFileSync(schemaPath)).toString('utf8'));
  const schema = buildClientSchema(raw.data ?? raw);
  const scopes = new Map();
  for (const item of raw.offline_scopes?.items ?? []) {
    const list = [...new Set(item.offlineScopes ?? [])];
    if (list.length === 0) continue;
    const key = item.type === 'type' ? item.typeName : `${item.typeName}.${item.fieldName}`;
    scopes.set(key, { scopes: list, text: item.requiredAccess || list.map((s) => `\`${s}\` access scope`).join(' or ') + '.' });
  }
  loaded = { path: schemaPath, schema, scopes };
  return loaded;
}
