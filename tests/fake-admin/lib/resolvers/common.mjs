// Helpers shared by the resolvers: runtime type tags for abstract types,
// metafield views, money and user errors.
import { GraphQLError } from 'graphql';
import { gid, parseGid } from '../gid.mjs';
import { digestOf } from '../store.mjs';

const TYPE = new WeakMap();
export function typed(type, obj) { if (obj && typeof obj === 'object') TYPE.set(obj, type); return obj; }
export const typeOf = (obj) => (obj && typeof obj === 'object' ? TYPE.get(obj) ?? obj.__typename : undefined);

export const userError = (field, message, code) => ({ field, message, ...(code !== undefined ? { code } : {}) });
export const money = (store, amount) => (amount == null ? null : { amount: String(amount), currencyCode: store.shop.currencyCode });
export const count = (n) => ({ count: n, precision: 'EXACT' });
export const stripHtml = (html) => String(html ?? '').replace(/<[^>]*>/g, '').replace(/\s+/g, ' ').trim();

export function notFoundError(message) { return new GraphQLError(message, { extensions: { code: 'NOT_FOUND' } }); }

// --- metafields ---------------------------------------------------------
export const metafieldView = (m, ownerId, ownerType) => typed('Metafield', { m, ownerId, ownerType });

export function metafieldLookup(list, args) {
  let ns = args.namespace;
  let key = args.key;
  if (ns == null && key.includes('.')) { const i = key.indexOf('.'); ns = key.slice(0, i); key = key.slice(i + 1); }
  return list.find((m) => m.key === key && (ns == null || m.namespace === ns)) ?? null;
}

export function metafieldsFilter(list, args) {
  let out = list;
  if (args.namespace != null) out = out.filter((m) => m.namespace === args.namespace);
  if (args.keys != null) out = out.filter((m) => args.keys.includes(`${m.namespace}.${m.key}`));
  return out;
}

export function metafieldResolvers() {
  return {
    id: (s) => gid('Metafield', s.m.num),
    legacyResourceId: (s) => String(s.m.num),
    namespace: (s) => s.m.namespace,
    key: (s) => s.m.key,
    type: (s) => s.m.type,
    value: (s) => s.m.value,
    jsonValue: (s) => { try { return JSON.parse(s.m.value); } catch { return s.m.value; } },
    compareDigest: (s) => digestOf(s.m.value),
    createdAt: (s) => s.m.createdAt,
    updatedAt: (s) => s.m.updatedAt,
    ownerType: (s) => s.ownerType,
    owner: (s, _a, ctx) => ctx.resolveNode(s.ownerId),
    definition: (s, _a, ctx) => ctx.store.definitionFor(s.ownerType, s.m.namespace, s.m.key),
    reference: (s, _a, ctx) => (parseGid(s.m.value) ? ctx.resolveNode(s.m.value) : null),
    translations: () => [],
  };
}
