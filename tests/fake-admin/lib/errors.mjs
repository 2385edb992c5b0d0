// Error replies in the platform's shapes.
import { isEnumType, getNamedType } from 'graphql';

export const INVALID_TOKEN_BODY = { errors: '[API] Invalid API key or access token (unrecognized login or wrong password)' };
export const forbiddenBody = (scope = 'read_products') => ({ errors: `[API] This action requires merchant approval for ${scope} scope.` });
export const MISSING_QUERY_BODY = { errors: { query: 'Required parameter missing or invalid' } };

export const throttledError = () => ({
  message: 'Throttled',
  extensions: { code: 'THROTTLED', documentation: 'https://shopify.dev/api/usage/rate-limits' },
});

export const maxCostError = (cost, max) => ({
  message: `Query cost is ${cost}, which exceeds the single query max cost limit (${max}).\n\nSee https://shopify.dev/concepts/about-apis/rate-limits for more information on how the\ncost of a query is calculated.\n\nTo query larger amounts of data with fewer limits, bulk operations should be used instead.\nSee https://shopify.dev/tutorials/perform-bulk-operations-with-admin-api for usage details.\n`,
  extensions: { code: 'MAX_COST_EXCEEDED', cost, maxCost: max, documentation: 'https://shopify.dev/api/usage/rate-limits' },
});

export const accessDeniedMessage = (field, text) => `Access denied for ${field} field. Required access: ${text}`;

// Validation messages reworded as the platform words them.
const RULES = [
  [/^Cannot query field "(\w+)" on type "(\w+)"\./, (m) => [`Field '${m[1]}' doesn't exist on type '${m[2]}'`, { code: 'undefinedField', typeName: m[2], fieldName: m[1] }]],
  [/^Unknown argument "(\w+)" on field "(\w+)\.(\w+)"\./, (m) => [`Field '${m[3]}' doesn't accept argument '${m[1]}'`, { code: 'argumentNotAccepted', name: m[3], typeName: 'Field', argumentName: m[1] }]],
  [/^Field "(\w+)" argument "(\w+)" of type "(.+)" is required, but it was not provided\./, (m) => [`Field '${m[1]}' is missing required arguments: ${m[2]}`, { code: 'missingRequiredArguments', className: 'Field', name: m[1], arguments: m[2] }]],
  [/^Variable "\$(\w+)" is never used(?: in operation "(\w+)")?\./, (m) => [`Variable $${m[1]} is declared by ${m[2] ?? 'anonymous query'} but not used`, { code: 'variableNotUsed', variableName: m[1] }]],
  [/^Variable "\$(\w+)" is not defined(?: by operation "(\w+)")?\./, (m) => [`Variable $${m[1]} is used by ${m[2] ?? 'anonymous query'} but not declared`, { code: 'variableNotDefined', variableName: m[1] }]],
  [/^Field "(\w+)" of type "(.+)" must have a selection of subfields\./, (m) => [`Field must have selections (field '${m[1]}' returns ${m[2].replace(/[![\]]/g, '')} but has no selections. Did you mean '${m[1]} { ... }'?)`, { code: 'selectionMismatch', nodeName: `field '${m[1]}'`, typeName: m[2].replace(/[![\]]/g, '') }]],
  [/^Field "(\w+)" must not have a selection since type "(.+)" has no subfields\./, (m) => [`Selections can't be made on scalars (field '${m[1]}' returns ${m[2].replace(/[![\]]/g, '')} but has selections [...])`, { code: 'selectionMismatch', nodeName: `field '${m[1]}'`, typeName: m[2].replace(/[![\]]/g, '') }]],
  [/^Unknown fragment "(\w+)"\./, (m) => [`Fragment ${m[1]} was used, but not defined`, { code: 'useAndDefineFragment', fragmentName: m[1] }]],
  [/^Fragment "(\w+)" is never used\./, (m) => [`Fragment ${m[1]} was defined, but not used`, { code: 'useAndDefineFragment', fragmentName: m[1] }]],
  [/^Unknown type "(\w+)"\./, (m) => [`No such type ${m[1]}, so it can't be a fragment condition`, { code: 'undefinedType', typeName: m[1] }]],
  [/^Variable "\$(\w+)" of type "(.+)" used in position expecting type "(.+)"\./, (m) => [`Type mismatch on variable $${m[1]} and argument (${m[2]} / ${m[3]})`, { code: 'variableMismatch', variableName: m[1], typeName: m[2] }]],
  [/^Variable "\$(\w+)" cannot be non-input type "(.+)"\./, (m) => [`${m[2]} isn't a valid input type (on $${m[1]})`, { code: 'variableRequiresValidType', typeName: m[2], variableName: m[1] }]],
  [/^There can be only one operation named "(\w+)"\./, (m) => [`Operation name "${m[1]}" must be unique`, { code: 'uniquelyNamedOperations', operationName: m[1] }]],
  [/^This anonymous operation must be the only defined operation\./, () => ['Operation name is required when multiple operations are present', { code: 'uniquelyNamedOperations' }]],
  [/^Fields "(\w+)" conflict because (.*)$/s, (m) => [`Field '${m[1]}' has a field conflict: ${m[2]}`, { code: 'fieldConflict', field: m[1] }]],
  [/^(?:Int|Float|String|Boolean|ID) cannot represent|^Expected value of type|^Enum "\w+" cannot represent|^Value ".*" does not exist in/, () => [null, { code: 'argumentLiteralsIncompatible' }]],
];

export function platformValidationError(err) {
  const base = { message: err.message };
  if (err.locations) base.locations = err.locations;
  for (const [re, fn] of RULES) {
    const m = re.exec(err.message);
    if (m) {
      const [msg, ext] = fn(m);
      return { ...base, message: msg ?? err.message, extensions: ext };
    }
  }
  return { ...base, extensions: { code: 'validationError' } };
}

export function platformSyntaxError(err) {
  return { message: `syntax error, ${err.message.replace(/^Syntax Error: /, '')}`, locations: err.locations, extensions: { code: 'syntaxError' } };
}

// graphql-js reports bad variables as 'Variable "$x" got invalid value ...'.
export function platformVariableError(err, schema, varDefs) {
  const msg = err.message;
  let m = /^Variable "\$(\w+)" of required type "(.+)" was not provided\.$/.exec(msg);
  if (m) return { message: `Variable $${m[1]} of type ${m[2]} was provided invalid value`, locations: err.locations, extensions: { value: null, problems: [{ path: [], explanation: 'Expected value to not be null' }] } };
  m = /^Variable "\$(\w+)" of non-null type "(.+)" must not be null\.$/.exec(msg);
  if (m) return { message: `Variable $${m[1]} of type ${m[2]} was provided invalid value`, locations: err.locations, extensions: { value: null, problems: [{ path: [], explanation: 'Expected value to not be null' }] } };
  m = /^Variable "\$(\w+)" got invalid value (.*?)(?: at "(.+?)")?; (.*)$/s.exec(msg);
  if (!m) return { message: msg, locations: err.locations };
  const [, name, , at, detail] = m;
  const typeText = varDefs?.get(name) ?? '';
  const path = at ? at.replace(new RegExp(`^${name}`), '').split(/[.[\]]+/).filter(Boolean).map((x) => (/^\d+$/.test(x) ? Number(x) : x)) : [];
  let explanation = detail;
  let mm;
  if ((mm = /^Field "(\w+)" of required type "(.+)" was not provided\./.exec(detail))) { path.push(mm[1]); explanation = 'Expected value to not be null'; }
  else if ((mm = /^Field "(\w+)" is not defined by type "(\w+)"\./.exec(detail))) { path.push(mm[1]); explanation = `Field is not defined on ${mm[2]}`; }
  else if ((mm = /^Value "(.*)" does not exist in "(\w+)" enum\./.exec(detail))) {
    const t = schema.getType(mm[2]);
    explanation = `Expected "${mm[1]}" to be one of: ${isEnumType(t) ? t.getValues().map((v) => v.name).join(', ') : ''}`;
  } else if ((mm = /^Expected value of type "(.+?)", found (.+?)[.;]/.exec(detail)) || (mm = /^(\w+) cannot represent[^:]*: (.*)$/.exec(detail))) {
    explanation = `Could not coerce value ${mm[2].replace(/\.$/, '')} to ${getNamedTypeName(mm[1])}`;
  }
  const where = path.length ? ` for ${path.join('.')}` : '';
  return {
    message: `Variable $${name} of type ${typeText} was provided invalid value${where} (${explanation})`,
    locations: err.locations,
    extensions: { problems: [{ path, explanation }] },
  };
}

function getNamedTypeName(t) { return String(t).replace(/[![\]"]/g, ''); }
export { getNamedType };
