// Result lines as some JSON writers put them: HTML-significant characters
// and the two JavaScript line separators as \u escapes ('html'), or every
// non-ASCII character as well ('all', astral characters as surrogate pairs).
// Escapes stand only inside strings, so the parsed value is unchanged.
const HTML = /[<>&\u2028\u2029]/g;
const ALL = /[<>&\u0080-\uffff]/g;

const escape = (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`;

export function escapeJsonText(text, mode) {
  if (mode === 'html') return text.replace(HTML, escape);
  if (mode === 'all') return text.replace(ALL, escape);
  return text;
}
