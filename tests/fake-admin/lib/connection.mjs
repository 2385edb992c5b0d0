// Relay connections with the platform's paging rules and opaque cursors.
import { GraphQLError } from 'graphql';

export const MAX_PAGE = 250;

export const encodeCursor = (key) =>
  Buffer.from(JSON.stringify({ last_id: key.id, last_value: String(key.value ?? key.id) })).toString('base64');

export function decodeCursor(cursor) {
  try {
    const v = JSON.parse(Buffer.from(String(cursor), 'base64').toString('utf8'));
    if (v && v.last_id !== undefined) return v;
  } catch { /* fall through */ }
  return null;
}

// A list source: an array, or an object with `length` and `slice(a, b)` that
// yields items lazily (the generated catalogue).
const lengthOf = (src) => src.length;
const sliceOf = (src, a, b) => src.slice(a, b);

function positionOf(src, keyOf, cursor, field) {
  const c = decodeCursor(cursor);
  if (!c) throw new GraphQLError(`Invalid cursor for current pagination sort.`, { extensions: { code: 'BAD_REQUEST', argumentName: field } });
  if (typeof src.positionOfKey === 'function') return src.positionOfKey(c.last_id);
  const n = lengthOf(src);
  for (let i = 0; i < n; i += 1) if (keyOf(sliceOf(src, i, i + 1)[0]) === c.last_id) return i;
  return -1;
}

// `keyOf(item)` gives the value stored in cursors (the object's numeric id).
// In a bulk query the paging arguments do not apply; the root connection of a
// bulk query reads a window given by the bulk engine instead.
export function paginate(src, args, ctx, info, keyOf = (x) => x.num) {
  const total = lengthOf(src);
  const isRoot = info && info.path && info.path.prev === undefined;
  if (ctx.bulk) {
    let start = 0;
    let end = total;
    if (isRoot && ctx.bulk.window) {
      start = Math.min(total, ctx.bulk.window.start);
      end = Math.min(total, start + ctx.bulk.window.size);
      ctx.bulk.window.more = end < total;
    }
    return build(sliceOf(src, start, end), keyOf, start > 0, end < total);
  }
  const { first, last, after, before } = args;
  if (first == null && last == null) {
    throw new GraphQLError('you must provide one of first or last', { extensions: { code: 'BAD_REQUEST' } });
  }
  for (const [name, value] of [['first', first], ['last', last]]) {
    if (value != null && (value < 0 || value > MAX_PAGE)) {
      throw new GraphQLError(`The ${name} argument must be between 0 and ${MAX_PAGE}.`, { extensions: { code: 'BAD_REQUEST', argumentName: name } });
    }
  }
  let start = 0;
  let end = total;
  if (after != null) start = positionOf(src, keyOf, after, 'after') + 1;
  if (before != null) { const p = positionOf(src, keyOf, before, 'before'); end = p < 0 ? total : p; }
  if (start < 0) start = 0;
  if (end < start) end = start;
  let a = start;
  let b = end;
  if (first != null) b = Math.min(b, a + first);
  if (last != null) a = Math.max(a, b - last);
  return build(sliceOf(src, a, b), keyOf, a > 0, b < total);
}

function build(items, keyOf, hasPrev, hasNext) {
  const edges = items.map((node) => ({ cursor: encodeCursor({ id: keyOf(node) }), node }));
  return {
    __connection: true,
    edges,
    nodes: items,
    pageInfo: {
      hasNextPage: hasNext,
      hasPreviousPage: hasPrev,
      startCursor: edges.length ? edges[0].cursor : null,
      endCursor: edges.length ? edges[edges.length - 1].cursor : null,
    },
  };
}

// Sorts a copy of `items` for a sort key and the `reverse` flag.
export function sortItems(items, sortKey, reverse, accessors) {
  const get = accessors[sortKey] ?? ((x) => x.num);
  const out = [...items];
  out.sort((x, y) => {
    const a = get(x); const b = get(y);
    if (a === b) return x.num - y.num;
    if (a == null) return 1;
    if (b == null) return -1;
    return a < b ? -1 : 1;
  });
  if (reverse) out.reverse();
  return out;
}
