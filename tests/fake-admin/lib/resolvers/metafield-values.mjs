// Metafield type and value checks, and writing metafields onto an owner.
import { parseGid } from '../gid.mjs';
import { now } from '../store.mjs';
import { makeMetafield } from '../records.mjs';

const REF_TYPES = { product_reference: 'Product', variant_reference: 'ProductVariant', collection_reference: 'Collection', metaobject_reference: 'Metaobject', page_reference: 'Page', file_reference: null, mixed_reference: 'Metaobject' };
const KNOWN = new Set(['single_line_text_field', 'multi_line_text_field', 'rich_text_field', 'number_integer', 'number_decimal', 'boolean', 'json', 'date', 'date_time', 'url', 'color', 'money', 'rating', 'weight', 'volume', 'dimension', 'link', 'id', ...Object.keys(REF_TYPES)]);

function checkScalar(store, type, value) {
  switch (type) {
    case 'number_integer': return /^-?\d+$/.test(value) ? null : 'Value must be an integer.';
    case 'number_decimal': return /^-?\d+(\.\d+)?$/.test(value) ? null : 'Value must be a decimal.';
    case 'boolean': return value === 'true' || value === 'false' ? null : 'Value must be true or false.';
    case 'single_line_text_field': return /[\r\n]/.test(value) ? 'Value must be a single line text string.' : null;
    case 'date': return /^\d{4}-\d{2}-\d{2}$/.test(value) ? null : 'Value must be in “YYYY-MM-DD” format.';
    case 'url': return /^(https?|mailto|sms|tel):/.test(value) ? null : 'Value must be a valid URL.';
    case 'json': case 'rich_text_field': case 'rating': case 'weight': case 'volume': case 'dimension': case 'link':
      try { JSON.parse(value); return null; } catch { return 'Value must be valid JSON.'; }
    case 'money': {
      try { const v = JSON.parse(value); return v && typeof v === 'object' && v.amount != null && v.currency_code ? null : 'Value must be a JSON object with amount and currency_code.'; } catch { return 'Value must be valid JSON.'; }
    }
    default:
      if (type in REF_TYPES) {
        const g = parseGid(value);
        if (!g) return 'Value must be a valid global id.';
        const want = REF_TYPES[type];
        if (want && g.type !== want) return `Value require that you select a ${want.replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase()}.`;
        if (want && ['Product', 'ProductVariant', 'Collection', 'Metaobject'].includes(want) && !store.findNode(value)) return 'Value references a resource that does not exist.';
      }
      return null;
  }
}

export function checkValue(store, type, value) {
  if (type.startsWith('list.')) {
    let arr;
    try { arr = JSON.parse(value); } catch { return 'Value must be a JSON array.'; }
    if (!Array.isArray(arr)) return 'Value must be a JSON array.';
    const inner = type.slice(5);
    for (const el of arr) {
      const msg = checkScalar(store, inner, typeof el === 'string' ? el : JSON.stringify(el));
      if (msg) return msg;
    }
    return null;
  }
  return checkScalar(store, type, value);
}

// Returns { type, error: { message, code, field } | null } for one input.
export function resolveMetafieldInput(store, ownerType, m, fieldPrefix) {
  if (m.key == null || m.key === '') return { error: { field: [...fieldPrefix, 'key'], message: "Key can't be blank", code: 'BLANK' } };
  const namespace = m.namespace ?? '$app';
  const def = store.definitionFor(ownerType, namespace, m.key);
  const type = m.type ?? def?.type;
  if (!type) return { error: { field: [...fieldPrefix, 'type'], message: "Type can't be blank", code: 'BLANK' } };
  const baseType = type.startsWith('list.') ? type.slice(5) : type;
  if (!KNOWN.has(baseType)) return { error: { field: [...fieldPrefix, 'type'], message: `Type '${type}' is not a valid metafield type.`, code: 'INVALID_TYPE' } };
  if (def && def.type !== type) return { error: { field: [...fieldPrefix, 'type'], message: `Type '${type}' must be consistent with the definition's type: '${def.type}'.`, code: 'INVALID_TYPE' } };
  if (m.value == null) return { error: { field: [...fieldPrefix, 'value'], message: "Value can't be blank", code: 'BLANK' } };
  const msg = checkValue(store, type, String(m.value));
  if (msg) return { error: { field: [...fieldPrefix, 'value'], message: msg, code: 'INVALID_VALUE' } };
  return { namespace, type, error: null };
}

export function upsertMetafield(store, list, { namespace, key, type, value }) {
  const at = now();
  const existing = list.find((x) => x.namespace === namespace && x.key === key);
  if (existing) { existing.value = String(value); existing.type = type; existing.updatedAt = at; return existing; }
  const m = makeMetafield(store, { namespace, key, type, value: String(value) }, at);
  list.push(m);
  return m;
}
