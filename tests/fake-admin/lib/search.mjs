// The platform's search syntax: terms "field:value", quoted values, "*"
// wildcards, comparators (field:>5), AND / OR / NOT, "-" negation and
// parentheses. Juxtaposed terms are joined with AND.

function tokenize(text) {
  const out = [];
  let i = 0;
  const s = String(text ?? '');
  while (i < s.length) {
    const c = s[i];
    if (/\s/.test(c)) { i += 1; continue; }
    if (c === '(' || c === ')') { out.push({ t: c }); i += 1; continue; }
    if (c === '-' && (i + 1 < s.length) && !/\s/.test(s[i + 1])) { out.push({ t: 'NOT' }); i += 1; continue; }
    // A word: bare characters and quoted segments up to white space or a paren.
    const pieces = [];
    let raw = '';
    while (i < s.length && !/\s/.test(s[i]) && s[i] !== '(' && s[i] !== ')') {
      const q = s[i];
      if (q === '"' || q === "'") {
        let j = i + 1;
        let lit = '';
        while (j < s.length && s[j] !== q) {
          if (s[j] === '\\' && j + 1 < s.length) { lit += s[j + 1]; j += 2; } else { lit += s[j]; j += 1; }
        }
        pieces.push({ lit });
        raw += s.slice(i, j + 1);
        i = j + 1;
      } else {
        pieces.push({ bare: q });
        raw += q;
        i += 1;
      }
    }
    if (raw === 'AND' || raw === 'OR' || raw === 'NOT') out.push({ t: raw });
    else out.push({ t: 'WORD', pieces, raw });
  }
  return out;
}

function termFromWord(word) {
  // field name: leading bare characters up to the first bare ":".
  let field = null;
  let rest = word.pieces;
  const colon = word.pieces.findIndex((p) => p.bare === ':');
  if (colon > 0 && word.pieces.slice(0, colon).every((p) => p.bare !== undefined)) {
    field = word.pieces.slice(0, colon).map((p) => p.bare).join('').toLowerCase();
    rest = word.pieces.slice(colon + 1);
  }
  let op = '=';
  const head = rest.slice(0, 2).map((p) => p.bare ?? '').join('');
  for (const cand of ['>=', '<=', '>', '<']) {
    if (head.startsWith(cand)) { op = cand; rest = rest.slice(cand.length); break; }
  }
  // value pattern: literal text with wildcards from bare "*".
  const parts = rest.map((p) => (p.lit !== undefined ? { text: p.lit } : p.bare === '*' ? { star: true } : { text: p.bare }));
  const value = parts.map((p) => (p.star ? '*' : p.text)).join('');
  const wildcard = parts.some((p) => p.star);
  return { type: 'term', field, op, value, parts, wildcard };
}

export function parseSearch(text) {
  const toks = tokenize(text);
  let pos = 0;
  const peek = () => toks[pos];
  function parseOr() {
    const items = [parseAnd()];
    while (peek() && peek().t === 'OR') { pos += 1; items.push(parseAnd()); }
    return items.length === 1 ? items[0] : { type: 'or', items };
  }
  function parseAnd() {
    const items = [];
    while (peek() && peek().t !== ')' && peek().t !== 'OR') {
      if (peek().t === 'AND') { pos += 1; continue; }
      const u = parseUnary();
      if (u) items.push(u);
    }
    return items.length === 1 ? items[0] : { type: 'and', items };
  }
  function parseUnary() {
    const t = peek();
    if (!t) return null;
    if (t.t === 'NOT') { pos += 1; const inner = parseUnary(); return inner ? { type: 'not', item: inner } : null; }
    if (t.t === '(') {
      pos += 1;
      const inner = parseOr();
      if (peek() && peek().t === ')') pos += 1;
      return inner;
    }
    pos += 1;
    return termFromWord(t);
  }
  const ast = toks.length ? parseOr() : { type: 'and', items: [] };
  return ast;
}

function patternMatch(term, candidate) {
  const hay = String(candidate).toLowerCase();
  if (!term.wildcard) return hay === term.value.toLowerCase();
  const re = term.parts.map((p) => (p.star ? '.*' : p.text.toLowerCase().replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))).join('');
  return new RegExp(`^${re}$`, 's').test(hay);
}

function compare(op, actual, wanted) {
  const an = Number(actual); const wn = Number(wanted);
  const numeric = actual !== '' && wanted !== '' && !Number.isNaN(an) && !Number.isNaN(wn) && typeof actual !== 'boolean';
  const a = numeric ? an : String(actual);
  const w = numeric ? wn : String(wanted);
  switch (op) {
    case '>': return a > w;
    case '<': return a < w;
    case '>=': return a >= w;
    case '<=': return a <= w;
    default: return false;
  }
}

// Values the accessor gives: a scalar, a list (any element may match), or
// `undefined` for a field the resource does not know (the term is ignored,
// as the platform ignores unknown search fields).
function matchTerm(term, accessor, record, warnings) {
  const raw = accessor(record, term.field);
  if (raw === undefined) {
    if (warnings) warnings.add(term.field ?? '');
    return true;
  }
  const values = Array.isArray(raw) ? raw : [raw];
  if (term.op !== '=') return values.some((v) => v != null && compare(term.op, v, term.value));
  return values.some((v) => {
    if (v == null) return false;
    if (patternMatch(term, v)) return true;
    // Free text and title-like fields match whole words too.
    if (term.field === null || accessor.wordFields?.has(term.field)) {
      return String(v).toLowerCase().split(/[^\p{L}\p{N}]+/u).some((w) => w && patternMatch(term, w));
    }
    return false;
  });
}

export function matches(ast, accessor, record, warnings) {
  switch (ast.type) {
    case 'and': return ast.items.every((x) => matches(x, accessor, record, warnings));
    case 'or': return ast.items.some((x) => matches(x, accessor, record, warnings));
    case 'not': return !matches(ast.item, accessor, record, warnings);
    default: return matchTerm(ast, accessor, record, warnings);
  }
}

// The ids a query on `field` alone selects, as ascending inclusive
// [lo, hi] ranges, as the platform's index answers `id:` terms
// ("id:7", "id:>=9 AND id:<=40", joined by OR); null when the query reads
// anything else, negates, or compares with what is not a whole number.
export function idRanges(text, field = 'id') {
  if (text == null || String(text).trim() === '') return null;
  const MAX = Number.MAX_SAFE_INTEGER;
  const intersect = (a, b) => {
    const out = [];
    let i = 0; let j = 0;
    while (i < a.length && j < b.length) {
      const lo = Math.max(a[i][0], b[j][0]); const hi = Math.min(a[i][1], b[j][1]);
      if (lo <= hi) out.push([lo, hi]);
      if (a[i][1] < b[j][1]) i += 1; else j += 1;
    }
    return out;
  };
  const union = (lists) => {
    const all = lists.flat().sort((x, y) => x[0] - y[0]);
    const out = [];
    for (const r of all) {
      const last = out[out.length - 1];
      if (last && r[0] <= last[1] + 1) last[1] = Math.max(last[1], r[1]); else out.push([...r]);
    }
    return out;
  };
  const walk = (ast) => {
    if (ast.type === 'and') {
      let acc = [[0, MAX]];
      for (const x of ast.items) { const r = walk(x); if (!r) return null; acc = intersect(acc, r); }
      return acc;
    }
    if (ast.type === 'or') {
      const parts = ast.items.map(walk);
      return parts.some((r) => !r) ? null : union(parts);
    }
    if (ast.type !== 'term' || ast.field !== field || ast.wildcard || !/^\d+$/.test(ast.value)) return null;
    const n = Number(ast.value);
    if (!Number.isSafeInteger(n)) return null;
    switch (ast.op) {
      case '=': return [[n, n]];
      case '>=': return [[n, MAX]];
      case '>': return [[n + 1, MAX]];
      case '<=': return [[0, n]];
      case '<': return n > 0 ? [[0, n - 1]] : [];
      default: return null;
    }
  };
  return walk(parseSearch(text));
}

// Filters `items` by a query text with a resource's field accessor.
export function filterBy(items, text, accessor, warnings) {
  if (text == null || String(text).trim() === '') return items;
  const ast = parseSearch(text);
  return items.filter((x) => matches(ast, accessor, x, warnings));
}
