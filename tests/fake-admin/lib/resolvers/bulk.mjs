// Bulk operations and staged uploads in the API.
import crypto from 'node:crypto';
import { gid, parseGid } from '../gid.mjs';
import { now } from '../store.mjs';
import { filterBy } from '../search.mjs';
import { typed, userError } from './common.mjs';
import { checkBulkQuery, observe, isFinal, startJob } from '../bulk.mjs';
import { prepare } from '../graphql.mjs';

export async function bulkOperationView(op, ctx) {
  if (ctx?.env) await observe(ctx.store, op, ctx.env);
  return typed('BulkOperation', { op });
}

export async function bulkOperationList(ctx, args) {
  let ops = [...ctx.store.bulkOperations];
  const acc = (o, f) => (f === 'status' ? o.status : f === 'operation_type' || f === 'type' ? o.type : f === 'created_at' ? o.createdAt : f === 'id' ? String(o.num) : undefined);
  ops = filterBy(ops, args.query, acc);
  const key = args.sortKey === 'COMPLETED_AT' ? (o) => o.completedAt ?? '' : (o) => o.num;
  ops.sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0)); // newest first
  if (args.reverse) ops.reverse();
  return Promise.all(ops.map((op) => bulkOperationView(op, ctx)));
}

export function bulkResolvers() {
  const BulkOperation = {
    id: (s) => gid('BulkOperation', s.op.num),
    type: (s) => s.op.type,
    status: (s) => s.op.status,
    errorCode: (s) => s.op.errorCode ?? null,
    createdAt: (s) => s.op.createdAt,
    completedAt: (s) => s.op.completedAt ?? null,
    objectCount: (s) => String(s.op.objectCount ?? 0),
    rootObjectCount: (s) => String(s.op.rootObjectCount ?? 0),
    fileSize: (s) => (s.op.status === 'COMPLETED' && s.op.resultFile ? String(s.op.fileSize) : null),
    url: (s, _a, ctx) => (s.op.status === 'COMPLETED' && s.op.resultFile ? ctx.env.files.url(ctx.env.fileBase, s.op.resultFile) : null),
    partialDataUrl: (s, _a, ctx) => (s.op.status === 'FAILED' && s.op.partialFile ? ctx.env.files.url(ctx.env.fileBase, s.op.partialFile) : null),
    query: (s) => s.op.query,
  };
  return { BulkOperation };
}

const running = (store, type) => store.bulkOperations.filter((o) => o.type === type && !isFinal(o) && o.status !== 'CANCELING').length;

function newOperation(ctx, fields) {
  const { store } = ctx;
  const op = { num: store.newNum(), status: 'CREATED', errorCode: null, createdAt: now(), completedAt: null, objectCount: 0, rootObjectCount: 0, fileSize: null, scopes: ctx.scopes, ...fields };
  store.bulkOperations.push(op);
  if (store.bulk.mode === 'immediate') startJob(store, op, ctx.env);
  return op;
}

function bulkOperationRunQuery(_r, args, ctx) {
  const checked = checkBulkQuery(args.query);
  if (checked.errors) return { bulkOperation: null, userErrors: checked.errors.map((m) => userError(['query'], m, 'INVALID')) };
  if (running(ctx.store, 'QUERY') >= ctx.store.bulk.maxConcurrent) {
    return { bulkOperation: null, userErrors: [userError(null, `A bulk query operation for this app and shop is already in progress: ${gid('BulkOperation', ctx.store.bulkOperations.filter((o) => o.type === 'QUERY' && !isFinal(o)).at(-1).num)}.`, 'OPERATION_IN_PROGRESS')] };
  }
  const op = newOperation(ctx, { type: 'QUERY', query: args.query, groupObjects: !!args.groupObjects });
  return { bulkOperation: typed('BulkOperation', { op }), userErrors: [] };
}

function bulkOperationRunMutation(_r, args, ctx) {
  const prepared = prepare(args.mutation);
  if (prepared.errors) return { bulkOperation: null, userErrors: prepared.errors.map((e) => userError(['mutation'], `Invalid mutation: ${e.message}`, 'INVALID_MUTATION')) };
  const ops = prepared.document.definitions.filter((d) => d.kind === 'OperationDefinition');
  const roots = ops[0]?.selectionSet.selections.filter((s) => s.kind === 'Field') ?? [];
  if (ops.length !== 1 || ops[0].operation !== 'mutation' || roots.length !== 1) {
    return { bulkOperation: null, userErrors: [userError(['mutation'], 'Invalid mutation: a bulk mutation must be one mutation operation with exactly one top-level field.', 'INVALID_MUTATION')] };
  }
  if (roots[0].name.value.startsWith('bulkOperation')) {
    return { bulkOperation: null, userErrors: [userError(['mutation'], `Invalid mutation: ${roots[0].name.value} is not supported in a bulk mutation.`, 'INVALID_MUTATION')] };
  }
  const upload = ctx.store.stagedUploads.get(args.stagedUploadPath);
  if (!upload || !upload.content) {
    return { bulkOperation: null, userErrors: [userError(['stagedUploadPath'], 'The JSONL file could not be found. Try uploading the file again, and check that you\'ve entered the URL correctly for the stagedUploadPath mutation argument.', 'NO_SUCH_FILE')] };
  }
  if (running(ctx.store, 'MUTATION') >= ctx.store.bulk.maxConcurrent) {
    return { bulkOperation: null, userErrors: [userError(null, 'A bulk mutation operation for this app and shop is already in progress.', 'OPERATION_IN_PROGRESS')] };
  }
  const op = newOperation(ctx, { type: 'MUTATION', query: args.mutation, mutationText: args.mutation, stagedUploadPath: args.stagedUploadPath, groupObjects: args.groupObjects !== false, clientIdentifier: args.clientIdentifier ?? null });
  return { bulkOperation: typed('BulkOperation', { op }), userErrors: [] };
}

function bulkOperationCancel(_r, args, ctx) {
  const g = parseGid(args.id);
  const op = g?.type === 'BulkOperation' ? ctx.store.bulkOperations.find((o) => o.num === g.num) : null;
  if (!op) return { bulkOperation: null, userErrors: [userError(['id'], 'Bulk operation does not exist')] };
  if (isFinal(op) || op.status === 'CANCELING') {
    return { bulkOperation: typed('BulkOperation', { op }), userErrors: [userError(null, `A bulk operation cannot be canceled when it is ${op.status.toLowerCase()}`)] };
  }
  op.cancelRequested = true;
  op.status = 'CANCELING';
  return { bulkOperation: typed('BulkOperation', { op }), userErrors: [] };
}

// Staged targets point at this server's storage endpoint; the policy and its
// signature are checked when the file is posted.
function stagedUploadsCreate(_r, { input }, ctx) {
  const { store, env } = ctx;
  const errors = [];
  input.forEach((t, i) => {
    if (!t.filename) errors.push(userError(['input', String(i), 'filename'], "Filename can't be blank"));
    if (!t.mimeType) errors.push(userError(['input', String(i), 'mimeType'], "Mime type can't be blank"));
    if ((t.resource === 'VIDEO' || t.resource === 'MODEL_3D') && t.fileSize == null) errors.push(userError(['input', String(i), 'fileSize'], 'File size is required for this resource'));
  });
  if (errors.length) return { stagedTargets: null, userErrors: errors };
  const targets = input.map((t) => {
    const folder = t.resource === 'BULK_MUTATION_VARIABLES' ? 'bulk' : 'products';
    const key = `tmp/${store.shop.num}/${folder}/${crypto.randomUUID()}/${t.filename}`;
    const date = new Date().toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
    const policy = Buffer.from(JSON.stringify({ conditions: [{ 'Content-Type': t.mimeType }, { success_action_status: '201' }, { acl: 'private' }, ['content-length-range', 1, 20971520], { bucket: 'fake-admin-staged-uploads' }, { key }, { 'x-goog-date': date }], expiration: new Date(Date.now() + 7 * 24 * 3600 * 1000).toISOString() })).toString('base64');
    const signature = crypto.createHmac('sha256', env.files.secret).update(policy).digest('hex');
    store.stagedUploads.set(key, { policy, signature, mimeType: t.mimeType, content: null, resource: t.resource });
    const url = `${env.fileBase}/_staged/`;
    if (t.httpMethod === 'PUT') {
      return { url: `${env.fileBase}/_staged/${key}?X-Goog-Signature=${signature}`, resourceUrl: `${env.fileBase}/_staged/${key}`, parameters: [{ name: 'content_type', value: t.mimeType }, { name: 'acl', value: 'private' }] };
    }
    const parameters = [
      { name: 'Content-Type', value: t.mimeType }, { name: 'success_action_status', value: store.bulk.uploadStatus === 204 ? '204' : '201' },
      { name: 'acl', value: 'private' }, { name: 'key', value: key }, { name: 'x-goog-date', value: date },
      { name: 'x-goog-credential', value: 'fake-admin@storage/auto/storage/goog4_request' }, { name: 'x-goog-algorithm', value: 'GOOG4-RSA-SHA256' },
      { name: 'x-goog-signature', value: signature }, { name: 'policy', value: policy },
    ];
    // The platform gives no resource URL for bulk mutation variables.
    const resourceUrl = t.resource === 'BULK_MUTATION_VARIABLES' ? (store.bulk.stagedResourceUrl ? `${url}${key}` : null) : `${url}${key}`;
    return { url, resourceUrl, parameters };
  });
  return { stagedTargets: targets, userErrors: [] };
}

export function bulkMutationResolvers() {
  return { bulkOperationRunQuery, bulkOperationRunMutation, bulkOperationCancel, stagedUploadsCreate };
}
