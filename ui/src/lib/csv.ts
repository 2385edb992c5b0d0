// The one CSV reader of the interface: one pass, no typing, no trimming.
export interface CsvParseResult {
  headers: string[];
  rows: string[][];
  // Each data row's number as a spreadsheet shows the file: the rows the
  // reader drops (blank lines) still count, and a cell over several lines
  // is one row.
  rowNumbers: number[];
  // Set when the quoting is broken, so the result must not be used: the
  // line (from 1, as an editor counts) of the quote that opened the
  // section. Unclosed: the section runs to the end of the text. Stray: the
  // section was closed by a quote that stands inside a cell, so the lines
  // between would fold into one cell.
  unclosedQuoteLine?: number;
  strayQuoteLine?: number;
}

export type DecodedCsv = { ok: true; text: string } | { ok: false; error: string };

// Lines as an editor counts them: LF, CR LF and a lone CR each end one.
function lineOfByte(bytes: Uint8Array, end: number): number {
  let line = 1;
  for (let i = 0; i < end; i++) {
    if (bytes[i] === 0x0a) line++;
    else if (bytes[i] === 0x0d && bytes[i + 1] !== 0x0a) line++;
  }
  return line;
}

// The offset of the first byte that is not part of a well-formed UTF-8
// sequence (the Encoding Standard's rules: no overlong forms, no
// surrogates, nothing above U+10FFFF), or -1.
export function firstInvalidUtf8(bytes: Uint8Array): number {
  let i = 0;
  const n = bytes.length;
  while (i < n) {
    const b = bytes[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    let need: number;
    let lo = 0x80;
    let hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) need = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b === 0xe0) lo = 0xa0;
      if (b === 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b === 0xf0) lo = 0x90;
      if (b === 0xf4) hi = 0x8f;
    } else return i;
    for (let k = 1; k <= need; k++) {
      const c = bytes[i + k];
      if (c === undefined || c < lo || c > hi) return i;
      lo = 0x80;
      hi = 0xbf;
    }
    i += need + 1;
  }
  return -1;
}

// Strict UTF-8: a leading byte-order mark is dropped; a malformed byte
// refuses the file, since a replacement character would reach the store in
// place of the merchant's letter.
export function decodeCsvBytes(data: ArrayBuffer | Uint8Array): DecodedCsv {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  try {
    return { ok: true, text: new TextDecoder("utf-8", { fatal: true }).decode(bytes) };
  } catch {
    const at = firstInvalidUtf8(bytes);
    return {
      ok: false,
      error: `CSV is not UTF-8 text (first invalid byte on line ${lineOfByte(bytes, at < 0 ? 0 : at)}). Save it as CSV UTF-8 and choose it again.`,
    };
  }
}

const QUOTE_WAY_OUT = "A quote at the start of a cell opens a quoted text: remove it, or double it inside the text.";

// The refusal of a text whose quoting is broken, or null.
export function quoteRefusal(parsed: CsvParseResult): string | null {
  if (parsed.strayQuoteLine !== undefined) return `CSV has a stray quote on line ${parsed.strayQuoteLine}. ${QUOTE_WAY_OUT}`;
  if (parsed.unclosedQuoteLine !== undefined)
    return `CSV has an unclosed quote starting on line ${parsed.unclosedQuoteLine}. ${QUOTE_WAY_OUT}`;
  return null;
}

// `progress(done, total)`, in characters, now and then on the way.
export function parseCsv(text: string, progress?: (done: number, total: number) => void): CsvParseResult {
  return readRows(text, ",", Infinity, progress);
}

// Reads up to `wanted` accepted rows (the header row counts) with `separator`
// between cells; stops at a stray quote.
function readRows(
  text: string,
  separator: string,
  wanted: number,
  progress?: (done: number, total: number) => void,
): CsvParseResult {
  const accepted: string[][] = [];
  const numbers: number[] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  // Whether the current cell has had anything yet: only there does a quote
  // open a section (a quote inside a cell, as in 12" pizza, is a letter).
  let started = false;
  let line = 1;
  let quoteLine = 0;
  let stray = false;
  // Rows ended so far, the dropped ones included.
  let ended = 0;
  // The line of a quoted section of the current row that ran over a line
  // end, or 0.
  let spanLine = 0;

  // A row of one empty cell (an empty line, or a line of "") is no row. A
  // row whose quoted section ran over a line end and that ends short of the
  // header's cells was never a spreadsheet's cell over lines (that keeps its
  // row's later cells after it): the quote swallowed the line end of a
  // record, so it is stray. False then.
  const endRow = (): boolean => {
    row.push(cell);
    ended++;
    if (spanLine && !quoted && accepted.length > 0 && row.length < accepted[0].length) {
      stray = true;
      quoteLine = spanLine;
      return false;
    }
    if (!(row.length === 1 && row[0] === "")) {
      accepted.push(row);
      numbers.push(ended);
    }
    row = [];
    cell = "";
    started = false;
    spanLine = 0;
    return true;
  };

  for (let i = 0; i < text.length && accepted.length < wanted; i++) {
    if (progress && (i & 0xffff) === 0) progress(i, text.length);
    const c = text[i];
    if (c === "\n" || (c === "\r" && text[i + 1] !== "\n")) line++;
    if (quoted) {
      if (c === '"') {
        const next = text[i + 1];
        if (next === '"') {
          cell += '"';
          i++;
        } else if (next === undefined || next === separator || next === "\n" || next === "\r") {
          quoted = false;
        } else {
          // A writer never closes a section there: this quote belongs to
          // the cell's text, and the one that opened the section was stray.
          stray = true;
          break;
        }
      } else if (c === "\uFEFF" && cell === "") {
        // A byte-order mark at the start of a cell (a file pasted after
        // another) is not the merchant's text.
      } else {
        if ((c === "\n" || c === "\r") && !spanLine) spanLine = quoteLine;
        cell += c;
      }
      continue;
    }
    if (c === "\uFEFF" && !started) continue;
    if (c === '"' && !started) {
      quoted = true;
      started = true;
      quoteLine = line;
    } else if (c === separator) {
      row.push(cell);
      cell = "";
      started = false;
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") {
        i++;
        line++;
      }
      if (!endRow()) break;
    } else {
      cell += c;
      started = true;
    }
  }
  if (!stray && accepted.length < wanted && (cell !== "" || row.length > 0)) endRow();

  const result: CsvParseResult =
    accepted.length === 0
      ? { headers: [], rows: [], rowNumbers: [] }
      : { headers: accepted[0], rows: accepted.slice(1), rowNumbers: numbers.slice(1) };
  if (stray) result.strayQuoteLine = quoteLine;
  else if (quoted) result.unclosedQuoteLine = quoteLine;
  return result;
}

const OTHER_SEPARATORS: [string, string][] = [
  [";", "semicolons"],
  ["\t", "tabs"],
];

// A spreadsheet in a locale that writes decimal commas saves semicolons (or
// tabs) between columns. Read with commas, the header row of such a file is
// one cell (or its quoting breaks); read with that separator it holds the
// headers a page needs. The header rows such a file could have, by the name
// of their separator ("semicolons", "tabs"); none for a comma-separated file.
export function separatorCandidates(text: string): { name: string; headers: string[] }[] {
  const first = readRows(text, ",", 1);
  const broken = quoteRefusal(first) !== null;
  if (!broken && first.headers.length !== 1) return [];
  const out: { name: string; headers: string[] }[] = [];
  for (const [separator, name] of OTHER_SEPARATORS) {
    if (!broken && !first.headers[0].includes(separator)) continue;
    const other = readRows(text, separator, 1);
    if (quoteRefusal(other) === null) out.push({ name, headers: other.headers });
  }
  return out;
}

// The refusal of a file whose columns stand between another separator and
// that then holds what the page needs (`holds`), or null.
export function separatorRefusal(text: string, holds: (headers: string[]) => boolean): string | null {
  return separatorRefusalOf(separatorCandidates(text), holds);
}

export function separatorRefusalOf(
  candidates: readonly { name: string; headers: string[] }[],
  holds: (headers: string[]) => boolean,
): string | null {
  const found = candidates.find((c) => holds(c.headers));
  return found ? `CSV uses ${found.name} between columns — save it as comma-separated CSV UTF-8 and choose it again.` : null;
}
