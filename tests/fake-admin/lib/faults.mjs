// Scripted faults: rules that match requests and change how they are answered.
import { decodeCursor, encodeCursor } from './connection.mjs';

let nextId = 1;
let nextFresh = 1;

export class Faults {
  constructor() { this.rules = []; this.held = []; }

  add(rule) {
    const r = { id: rule.id ?? `fault-${nextId++}`, match: rule.match ?? {}, skip: rule.skip ?? 0, times: rule.times ?? 1, action: rule.action ?? rule, hits: 0, seen: 0 };
    if (!r.action.type) throw new Error('a fault needs action.type');
    this.rules.push(r);
    return r;
  }

  clear() { this.rules = []; this.release(); }
  // A `hold` answer waits here until the control releases it (or the faults are cleared).
  hold() { return new Promise((resolve) => this.held.push(resolve)); }
  release() { const held = this.held; this.held = []; held.forEach((r) => r()); return held.length; }
  list() { return this.rules.map(({ id, match, skip, times, action, hits }) => ({ id, match, skip, times, action, hits })); }
  remove(id) { this.rules = this.rules.filter((r) => r.id !== id); }

  // `info`: { path, host, method, kind, operation, rootFields }
  take(info, kinds) {
    for (const r of this.rules) {
      if (kinds && !kinds.includes(r.action.type)) continue;
      if (!matches(r.match, info)) continue;
      r.seen += 1;
      if (r.seen <= r.skip) continue;
      if (r.times !== 0 && r.hits >= r.times) continue;
      r.hits += 1;
      return r.action;
    }
    return null;
  }
}

function pathMatches(pattern, path) {
  if (pattern.endsWith('*')) return path.startsWith(pattern.slice(0, -1));
  return path === pattern;
}

function matches(m, info) {
  if (m.path && !pathMatches(m.path, info.path)) return false;
  if (m.host && m.host.toLowerCase() !== info.host) return false;
  if (m.method && m.method.toUpperCase() !== info.method) return false;
  if (m.kind && m.kind !== info.kind) return false;
  if (m.operation && m.operation !== info.operation && !(info.rootFields ?? []).includes(m.operation)) return false;
  return true;
}

// Result-file damage: CRLF line ends, blank lines, an invalid UTF-8 byte,
// no LF after the last line.
export function damageFile(buf, a) {
  let text = buf.toString('utf8');
  let lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  if (a.blankLines) lines = lines.flatMap((l, i) => (i % 2 === 0 ? [l, '', '   '] : [l]));
  const eol = a.crlf ? '\r\n' : '\n';
  text = lines.join(eol) + (a.noFinalNewline ? '' : eol);
  let out = Buffer.from(text, 'utf8');
  if (a.invalidUtf8) {
    const at = out.indexOf(0x0a);
    const cut = at < 0 ? out.length : Math.max(0, at - 1 - (a.crlf ? 1 : 0));
    out = Buffer.concat([out.subarray(0, cut), Buffer.from([0xff, 0xfe]), out.subarray(cut)]);
  }
  return out;
}

// Every pageInfo of a reply says there is a next page, and gives the cursor
// the request was asked with (`after` or `cursor`; on a first page, the
// page's own), or with `missing`, no cursor at all.
export function stickPages(data, a, variables) {
  const asked = askedCursor(variables);
  const visit = (v) => {
    if (Array.isArray(v)) return v.forEach(visit);
    if (!v || typeof v !== 'object') return;
    for (const [k, x] of Object.entries(v)) {
      if (k === 'pageInfo' && x && typeof x === 'object') {
        x.hasNextPage = true;
        x.endCursor = a.missing ? null : (asked ?? x.endCursor ?? 'stuck');
      } else visit(x);
    }
  };
  visit(data);
}

// The cursor a request was asked with: its `after` or `cursor` variable, or
// any other variable that holds a cursor (an aliased read's `$c0`).
function askedCursor(variables) {
  const named = variables?.after ?? variables?.cursor;
  if (typeof named === 'string') return named;
  for (const v of Object.values(variables ?? {})) if (typeof v === 'string' && decodeCursor(v)) return v;
  return null;
}

// Paging that never ends, though each cursor is new to the page asking:
// `cycleCursor` `{period}` hands out cursors that come round again (A, B, A
// with period 2; A, B, C, A with 3), each page with items of its own (the
// ids of listed objects get the page's number); `freshCursor` hands out a
// new cursor with every page, which then gives the first page's items again
// (with `freshIds`, under new ids: each id gets the page's number).
export function cyclePages(data, a, variables) {
  const asked = decodeCursor(askedCursor(variables))?.last_id;
  const prefix = a.type === 'cycleCursor' ? 'cycle-' : 'fresh-';
  const at = typeof asked === 'string' && asked.startsWith(prefix) ? Number(asked.slice(prefix.length)) + 1 : 0;
  const period = Math.max(1, a.period ?? 2);
  const cursor = () => encodeCursor({ id: a.type === 'cycleCursor' ? `cycle-${at % period}` : `fresh-${nextFresh++}` });
  const mark = (o) => {
    for (const k of ['id', 'resourceId']) if (typeof o[k] === 'string') o[k] = `${o[k]}-${at}`;
  };
  const visit = (v, listed) => {
    if (Array.isArray(v)) return v.forEach((x) => visit(x, true));
    if (!v || typeof v !== 'object') return;
    if (listed && (a.type === 'cycleCursor' || a.freshIds) && at > 0) {
      mark(v);
      if (v.node && typeof v.node === 'object') mark(v.node);
    }
    for (const [k, x] of Object.entries(v)) {
      if (k === 'pageInfo' && x && typeof x === 'object') {
        x.hasNextPage = true;
        x.endCursor = cursor();
      } else visit(x, false);
    }
  };
  visit(data, false);
}

// A reply that reports the bucket as the rule says (`throttleStatus`, any
// JSON; null: no figures at all), whatever the store's bucket holds.
export function reportFigures(reply, status) {
  reply.extensions ??= {};
  reply.extensions.cost ??= { requestedQueryCost: 1, actualQueryCost: 1 };
  if (status === null) delete reply.extensions.cost.throttleStatus;
  else reply.extensions.cost.throttleStatus = status;
}

// A result file made from line templates: `head`, then `lines` `repeat`
// times (0: without end, until the client leaves), then `tail`; `{n}` in a
// line is the repetition's number, from 1. Written as fast as the client
// reads, no faster; the rule's action counts the bytes sent in `sent`.
export async function streamLines(res, a) {
  let closed = false;
  res.once('close', () => { closed = true; });
  res.writeHead(200, { 'content-type': 'application/jsonl' });
  a.sent = a.sent ?? 0;
  const write = async (text) => {
    if (closed || !text) return;
    const bytes = Buffer.from(text, 'utf8');
    a.sent += bytes.length;
    // Even while the socket takes everything, the loop lets the server's
    // other work (its control calls, a closed connection) run between chunks.
    if (res.write(bytes)) return new Promise(setImmediate);
    await new Promise((resolve) => {
      const done = () => { res.off('drain', done); res.off('close', done); resolve(); };
      res.on('drain', done);
      res.on('close', done);
    });
  };
  const block = (lines) => lines.map((l) => `${l}\n`).join('');
  await write(block(a.head ?? []));
  const lines = a.lines ?? [];
  const repeat = a.repeat ?? 1;
  for (let n = 1; lines.length && (repeat === 0 || n <= repeat) && !closed;) {
    let chunk = '';
    for (; chunk.length < 65536 && (repeat === 0 || n <= repeat); n += 1) {
      for (const l of lines) chunk += `${l.replaceAll('{n}', String(n))}\n`;
    }
    await write(chunk);
  }
  await write(block(a.tail ?? []));
  if (!closed) res.end();
}
