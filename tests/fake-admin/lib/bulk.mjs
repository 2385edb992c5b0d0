// Bulk operations: checks the submitted query or mutation, runs it against
// the store in the background and writes the JSONL result file.
import fs from 'node:fs';
import { once } from 'node:events';
import { visit, visitWithTypeInfo, TypeInfo, Kind, getNamedType, isListType, isNonNullType, isObjectType, isInterfaceType } from 'graphql';
import { loadSchema } from './schema.mjs';
import { prepare, executeDocument, makeContext } from './graphql.mjs';
import { now } from './store.mjs';
import { escapeJsonText } from './escapes.mjs';

const WINDOW = 250;
export const MAX_CONNECTIONS = 5;
export const MAX_DEPTH = 2;
const isConnectionType = (t) => getNamedType(t).name.endsWith('Connection');

// Checks the platform's bulk query rules; returns messages.
export function checkBulkQuery(query) {
  const prepared = prepare(query);
  if (prepared.errors) return { errors: prepared.errors.map((e) => `Invalid bulk query: ${e.message}`) };
  const doc = prepared.document;
  const ops = doc.definitions.filter((d) => d.kind === Kind.OPERATION_DEFINITION);
  if (ops.length !== 1 || ops[0].operation !== 'query') return { errors: ['Invalid bulk query: bulk queries must consist of exactly one query operation.'] };
  if ((ops[0].variableDefinitions ?? []).length) return { errors: ['Invalid bulk query: bulk queries cannot use variables.'] };
  const { schema } = loadSchema();
  const roots = ops[0].selectionSet.selections.filter((s) => s.kind === Kind.FIELD && !s.name.value.startsWith('__'));
  if (roots.length !== 1 || !isConnectionType(schema.getQueryType().getFields()[roots[0].name.value].type)) {
    return { errors: ['Invalid bulk query: a bulk query must select exactly one top-level connection field.'] };
  }
  const ti = new TypeInfo(schema);
  let connections = 0;
  let depth = 0;
  let maxDepth = 0;
  const stack = [];
  const errors = [];
  visit(doc, visitWithTypeInfo(ti, {
    Field: {
      enter() {
        const def = ti.getFieldDef();
        const conn = !!def && isConnectionType(def.type);
        const inList = stack.some((s) => s.list && !s.conn);
        const parent = ti.getParentType();
        const connectionList = parent && parent.name.endsWith('Connection') && (def?.name === 'edges' || def?.name === 'nodes');
        const list = !!def && !connectionList && (isListType(def.type) || (isNonNullType(def.type) && isListType(def.type.ofType)));
        stack.push({ conn, list });
        if (conn) {
          if (inList) errors.push('Invalid bulk query: queries that contain a connection field within a list field are not currently supported.');
          connections += 1; depth += 1; maxDepth = Math.max(maxDepth, depth);
        }
      },
      leave() { const s = stack.pop(); if (s.conn) depth -= 1; },
    },
  }));
  if (connections === 0) errors.push('Invalid bulk query: bulk queries must contain at least one connection.');
  if (connections > MAX_CONNECTIONS) errors.push(`Invalid bulk query: bulk queries cannot contain more than ${MAX_CONNECTIONS} connections.`);
  if (maxDepth > MAX_DEPTH) errors.push(`Invalid bulk query: bulk queries cannot contain connections with a nesting depth greater than ${MAX_DEPTH}.`);
  return errors.length ? { errors } : { document: doc };
}

// Adds type and id markers to every selection set, so that the result can
// be cut into lines without knowing the aliases the query uses.
export function markDocument(doc) {
  const { schema } = loadSchema();
  const ti = new TypeInfo(schema);
  const alias = (name, field) => ({ kind: Kind.FIELD, alias: { kind: Kind.NAME, value: name }, name: { kind: Kind.NAME, value: field } });
  return visit(doc, visitWithTypeInfo(ti, {
    SelectionSet(node) {
      const t = ti.getParentType();
      const extra = [alias('__fa_t', '__typename')];
      if ((isObjectType(t) || isInterfaceType(t)) && t.getFields().id) extra.push(alias('__fa_id', 'id'));
      return { ...node, selections: [...node.selections, ...extra] };
    },
  }));
}

const isConnectionValue = (v) => v && typeof v === 'object' && !Array.isArray(v) && typeof v.__fa_t === 'string' && v.__fa_t.endsWith('Connection');
const nodesOf = (conn) => (conn.edges ? conn.edges.map((e) => e?.node) : conn.nodes ?? []).filter((n) => n != null);

function strip(value, children, ownerId) {
  if (Array.isArray(value)) return value.map((v) => strip(v, children, ownerId));
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    if (k === '__fa_t' || k === '__fa_id') continue;
    if (isConnectionValue(v)) { for (const n of nodesOf(v)) children.push({ node: n, parentId: ownerId }); continue; }
    out[k] = strip(v, children, ownerId);
  }
  return out;
}

class LineWriter {
  constructor(file, escapes) { this.stream = fs.createWriteStream(file); this.escapes = escapes; this.bytes = 0; this.lines = 0; }
  async write(obj) {
    const text = `${escapeJsonText(JSON.stringify(obj), this.escapes)}\n`;
    this.bytes += Buffer.byteLength(text);
    this.lines += 1;
    if (!this.stream.write(text)) await once(this.stream, 'drain');
  }
  async close() { this.stream.end(); await once(this.stream, 'finish'); }
}

export async function runQueryJob(store, op, env) {
  const doc = markDocument(checkBulkQuery(op.query).document);
  const resultName = `bulk-${store.shop.num}-${op.num}.jsonl`;
  const out = new LineWriter(env.files.pathOf(resultName), store.bulk.escapeResults);
  const later = []; // ungrouped: child lines, by depth
  let roots = 0;
  const emit = async (node, parentId, depth) => {
    const children = [];
    const line = strip(node, children, node.__fa_id ?? parentId);
    if (parentId) line.__parentId = parentId;
    if (op.groupObjects || depth === 0) await out.write(line);
    else (later[depth] ??= []).push(line);
    for (const c of children) await emit(c.node, c.parentId, depth + 1);
  };
  let start = 0;
  for (;;) {
    const ctx = makeContext(store, op.scopes, { ...env.ctxExtras, bulk: { window: { start, size: WINDOW, more: false } } });
    const result = await executeDocument(doc, ctx, {}, null, { cost: false });
    if (result.errors?.length) {
      await out.close();
      return { failed: result.errors.some((e) => e.extensions?.code === 'ACCESS_DENIED') ? 'ACCESS_DENIED' : 'INTERNAL_SERVER_ERROR', resultName, out };
    }
    const rootConn = Object.entries(result.data).find(([k]) => !k.startsWith('__'))[1];
    for (const n of nodesOf(rootConn)) { roots += 1; await emit(n, null, 0); }
    op.objectCount = out.lines + later.reduce((a, l) => a + (l?.length ?? 0), 0);
    op.rootObjectCount = roots;
    if (!ctx.bulk.window.more || op.cancelRequested) break;
    start += WINDOW;
    await new Promise((r) => setImmediate(r));
  }
  // Without grouping, child lines come after every parent line: a reader
  // that attaches children to the line before them gets them wrong.
  for (const lines of later) for (const line of lines ?? []) await out.write(line);
  await out.close();
  return { resultName, out, roots };
}

async function runMutationJob(store, op, env) {
  const prepared = prepare(op.mutationText);
  const resultName = `bulk-${store.shop.num}-${op.num}.jsonl`;
  const out = new LineWriter(env.files.pathOf(resultName), store.bulk.escapeResults);
  const text = store.stagedUploads.get(op.stagedUploadPath)?.content?.toString('utf8') ?? '';
  const lines = text.split('\n');
  let n = 0;
  for (let i = 0; i < lines.length; i += 1) {
    const raw = lines[i].replace(/\r$/, '');
    if (raw.trim() === '') continue;
    let vars;
    try { vars = JSON.parse(raw); } catch (e) { vars = e; }
    if (vars instanceof Error || !vars || typeof vars !== 'object' || Array.isArray(vars)) {
      await out.write({ errors: [{ message: `Line ${i + 1} is not a JSON object of variables` }], __lineNumber: i });
    } else {
      const ctx = makeContext(store, op.scopes, env.ctxExtras);
      const r = await executeDocument(prepared.document, ctx, vars, null, { cost: false });
      const line = {};
      if (r.errors) line.errors = r.errors;
      if (r.data !== undefined) line.data = r.data;
      line.__lineNumber = i;
      await out.write(line);
    }
    n += 1;
    op.objectCount = n;
    op.rootObjectCount = n;
    if (op.cancelRequested) break;
    if (n % 50 === 0) await new Promise((r) => setImmediate(r));
  }
  await out.close();
  return { resultName, out };
}

export function startJob(store, op, env) {
  if (op.job) return op.job;
  const threads = env.app?.bulkThreads;
  const run = op.type !== 'QUERY' ? runMutationJob(store, op, env)
    : threads ? threads.run(store, op, env.files.dir) : runQueryJob(store, op, env);
  op.job = run
    .then((r) => { op.jobResult = r; return r; }, (e) => { op.jobResult = { failed: 'INTERNAL_SERVER_ERROR', error: String(e?.stack ?? e) }; return op.jobResult; });
  return op.job;
}

const FINAL = new Set(['COMPLETED', 'FAILED', 'CANCELED', 'EXPIRED']);
export const isFinal = (op) => FINAL.has(op.status);

function finish(op) {
  const r = op.jobResult;
  op.completedAt = now();
  if (op.cancelRequested) { op.status = 'CANCELED'; return; }
  if (r.failed) {
    op.status = 'FAILED';
    op.errorCode = r.failed;
    op.partialFile = r.out && r.out.lines > 0 ? r.resultName : null;
    return;
  }
  op.status = 'COMPLETED';
  op.resultFile = r.out.lines > 0 ? r.resultName : null;
  op.fileSize = r.out.bytes;
  op.objectCount = r.out.lines;
}

// One step of an operation's life: CREATED -> RUNNING -> COMPLETED, or
// CANCELING -> CANCELED. A running job that has not finished stays RUNNING.
export async function step(store, op, env, { wait = false } = {}) {
  if (op.status === 'CREATED') { op.status = 'RUNNING'; startJob(store, op, env); return; }
  if (op.status === 'RUNNING' && wait) await startJob(store, op, env);
  if (op.status === 'RUNNING' && op.jobResult) { finish(op); return; }
  if (op.status === 'CANCELING') { op.status = 'CANCELED'; op.completedAt = now(); }
}

// Called whenever the API reads an operation. A running job is awaited on
// the read that completes it, so the states a client sees do not depend on
// timing (unless `bulk.waitOnPoll` is false).
export async function observe(store, op, env) {
  if (isFinal(op) || store.bulk.mode === 'manual') return;
  op.reads = (op.reads ?? 0) + 1;
  const every = Math.max(1, store.bulk.pollsPerStep ?? 1);
  if (op.reads % every === 0) await step(store, op, env, { wait: store.bulk.waitOnPoll !== false });
}

// Drives an operation to a state (the control endpoint); waits for its job.
export async function advance(store, op, env, to = 'COMPLETED', errorCode = null) {
  switch (to) {
    case 'RUNNING': if (op.status === 'CREATED') await step(store, op, env); break;
    case 'COMPLETED':
      if (op.status === 'CREATED') await step(store, op, env);
      if (op.status === 'RUNNING') { await startJob(store, op, env); finish(op); }
      if (op.status === 'CANCELING') await step(store, op, env);
      break;
    case 'FAILED':
      if (op.status === 'CREATED' || op.status === 'RUNNING') {
        if (op.job) await op.job;
        op.status = 'FAILED'; op.errorCode = errorCode ?? 'INTERNAL_SERVER_ERROR'; op.completedAt = now();
        op.partialFile = op.jobResult?.out?.lines ? op.jobResult.resultName : null;
      }
      break;
    case 'CANCELED':
      if (!isFinal(op)) { op.cancelRequested = true; if (op.job) await op.job; op.status = 'CANCELED'; op.completedAt = now(); }
      break;
    case 'EXPIRED':
      if (op.job) await op.job;
      if (op.status !== 'COMPLETED' && op.jobResult) finish(op);
      op.status = 'EXPIRED'; op.resultFile = null;
      break;
    default: throw new Error(`unknown bulk state ${to}`);
  }
  return op;
}
