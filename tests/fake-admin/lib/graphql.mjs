// Parses, validates and executes one GraphQL request against a store, with
// the platform's error shapes, access scopes, query cost and throttling.
import { parse, validate, execute, getOperationAST, GraphQLError, getNamedType, isNonNullType, print } from 'graphql';
import { loadSchema } from './schema.mjs';
import { platformValidationError, platformSyntaxError, platformVariableError, maxCostError, throttledError, accessDeniedMessage } from './errors.mjs';
import { requestedCost } from './cost.mjs';
import { resolvers } from './resolvers/index.mjs';
import { typeOf } from './resolvers/common.mjs';
import { resolveNode } from './resolvers/query.mjs';
import { translationsOf } from './resolvers/catalogue.mjs';

export function grantedScopes(scopes) {
  const set = new Set(scopes);
  for (const s of scopes) if (s.startsWith('write_')) set.add(`read_${s.slice(6)}`);
  return set;
}

function requirement(scopeMap, parentType, fieldName, returnType) {
  const reqs = [];
  const f = scopeMap.get(`${parentType}.${fieldName}`);
  if (f) reqs.push(f);
  let named = getNamedType(returnType).name;
  for (const suffix of ['Connection', 'Edge']) if (named.endsWith(suffix) && named !== suffix) named = named.slice(0, -suffix.length);
  const t = scopeMap.get(named);
  if (t) reqs.push(t);
  return reqs;
}

function makeFieldResolver(scopeMap) {
  return function fieldResolver(source, args, ctx, info) {
    for (const req of requirement(scopeMap, info.parentType.name, info.fieldName, info.returnType)) {
      if (!req.scopes.some((s) => ctx.granted.has(s))) {
        throw new GraphQLError(accessDeniedMessage(info.fieldName, req.text), {
          extensions: { code: 'ACCESS_DENIED', documentation: 'https://shopify.dev/api/usage/access-scopes', requiredAccess: req.text },
        });
      }
    }
    const fn = resolvers[info.parentType.name]?.[info.fieldName];
    if (fn) return fn(source, args, ctx, info);
    if (source && typeof source === 'object' && info.fieldName in source) {
      const v = source[info.fieldName];
      return typeof v === 'function' ? v.call(source, args, ctx, info) : v;
    }
    if (!isNonNullType(info.returnType)) return null;
    throw new GraphQLError(`The test store does not implement ${info.parentType.name}.${info.fieldName}`, { extensions: { code: 'FAKE_NOT_IMPLEMENTED' } });
  };
}

let fieldResolverCache = null;
function fieldResolverFor(scopeMap) {
  if (!fieldResolverCache || fieldResolverCache.map !== scopeMap) fieldResolverCache = { map: scopeMap, fn: makeFieldResolver(scopeMap) };
  return fieldResolverCache.fn;
}

export const typeResolver = (value) => typeOf(value);

export function makeContext(store, scopes, extras = {}) {
  const ctx = {
    store,
    scopes: [...scopes],
    granted: grantedScopes(scopes),
    searchWarnings: new Set(),
    resolveNode: (id) => resolveNode(store, id),
    translationsOf: (id, locale, marketId) => translationsOf(store, id, locale, marketId),
    ...extras,
  };
  return ctx;
}

function throttleStatus(store) {
  const rl = store.rateLimit;
  const t = Date.now();
  // On a manual clock only the test's advances refill the bucket.
  if (!rl.manualClock) rl.available = Math.min(rl.maximumAvailable, rl.available + ((t - rl.at) / 1000) * rl.restoreRate);
  rl.at = t;
  return { maximumAvailable: rl.maximumAvailable, currentlyAvailable: Math.floor(rl.available), restoreRate: rl.restoreRate };
}

// Parses and validates a document; returns { document, errors }.
export function prepare(query) {
  const { schema } = loadSchema();
  let document;
  try {
    document = parse(query);
  } catch (e) {
    return { errors: [platformSyntaxError(e)] };
  }
  const errors = validate(schema, document);
  if (errors.length) return { errors: errors.map(platformValidationError) };
  return { document };
}

// Executes a validated document. Returns the reply object.
export async function executeDocument(document, ctx, variables, operationName, { cost = true } = {}) {
  const { schema, scopes: scopeMap } = loadSchema();
  const operation = getOperationAST(document, operationName ?? undefined);
  if (!operation) {
    const msg = operationName ? `No operation named "${operationName}"` : 'An operation name is required';
    return { errors: [{ message: msg, extensions: { code: 'OPERATION_NOT_FOUND' } }] };
  }
  const fragments = Object.fromEntries(document.definitions.filter((d) => d.kind === 'FragmentDefinition').map((d) => [d.name.value, d]));
  const extensions = {};
  if (cost) {
    const requested = requestedCost(schema, operation, fragments, variables ?? {});
    const status = throttleStatus(ctx.store);
    extensions.cost = { requestedQueryCost: requested, actualQueryCost: null, throttleStatus: status };
    if (ctx.store.costLimit != null && requested > ctx.store.costLimit) {
      return { errors: [maxCostError(requested, ctx.store.costLimit)], extensions };
    }
    const rl = ctx.store.rateLimit;
    if (rl.enabled && requested > rl.available) {
      rl.throttled += 1;
      return { errors: [throttledError()], extensions };
    }
    if (rl.enabled) rl.available -= requested;
    rl.answered += 1;
    rl.spent += requested;
    extensions.cost.actualQueryCost = requested;
    extensions.cost.throttleStatus = throttleStatus(ctx.store);
  }
  const result = await execute({
    schema, document, operationName: operationName ?? undefined, variableValues: variables ?? {}, contextValue: ctx,
    rootValue: {}, fieldResolver: fieldResolverFor(scopeMap), typeResolver,
  });
  const reply = {};
  if (result.errors?.length) {
    const varDefs = new Map((operation.variableDefinitions ?? []).map((v) => [v.variable.name.value, print(v.type)]));
    reply.errors = result.errors.map((e) => {
      if (result.data === undefined && /^Variable "\$/.test(e.message)) return platformVariableError(e, schema, varDefs);
      const out = { message: e.message };
      if (e.locations) out.locations = e.locations;
      if (e.path) out.path = e.path;
      out.extensions = e.extensions && Object.keys(e.extensions).length ? e.extensions : { code: 'INTERNAL_SERVER_ERROR' };
      return out;
    });
  }
  if (result.data !== undefined) reply.data = result.data;
  if (ctx.searchWarnings.size) {
    extensions.search = [{ warnings: [...ctx.searchWarnings].map((field) => ({ field, message: 'Invalid search field for this query.' })) }];
  }
  if (Object.keys(extensions).length) reply.extensions = extensions;
  return reply;
}

export async function runGraphQL(store, scopes, { query, variables, operationName }, extras = {}) {
  const prepared = prepare(query);
  if (prepared.errors) return prepared;
  const ctx = makeContext(store, scopes, extras);
  return executeDocument(prepared.document, ctx, variables, operationName);
}
