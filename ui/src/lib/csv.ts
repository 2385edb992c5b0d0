// The one CSV reader of the interface: one pass, no typing, no trimming.
export interface CsvParseResult {
  headers: string[];
  rows: string[][];
  // Set when a quoted section is still open at the end of the text: the
  // line (from 1) where it began. The rest of the file then sits in one
  // cell, so the result must not be used.
  unclosedQuoteLine?: number;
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

export async function readCsvFile(file: Blob): Promise<DecodedCsv> {
  return decodeCsvBytes(await file.arrayBuffer());
}

export const unclosedQuoteMessage = (line: number) => `CSV has an unclosed quote starting on line ${line}.`;

export function parseCsv(text: string): CsvParseResult {
  const accepted: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  // Whether the current cell has had anything yet: only there does a quote
  // open a section (a quote inside a cell, as in 12" pizza, is a letter).
  let started = false;
  let line = 1;
  let quoteLine = 0;

  // A row of one empty cell (an empty line, or a line of "") is no row.
  const endRow = () => {
    row.push(cell);
    if (!(row.length === 1 && row[0] === "")) accepted.push(row);
    row = [];
    cell = "";
    started = false;
  };

  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\n" || (c === "\r" && text[i + 1] !== "\n")) line++;
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        cell += c;
      }
      continue;
    }
    if (c === '"' && !started) {
      quoted = true;
      started = true;
      quoteLine = line;
    } else if (c === ",") {
      row.push(cell);
      cell = "";
      started = false;
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") {
        i++;
        line++;
      }
      endRow();
    } else {
      cell += c;
      started = true;
    }
  }
  if (cell !== "" || row.length > 0) endRow();

  const result: CsvParseResult =
    accepted.length === 0 ? { headers: [], rows: [] } : { headers: accepted[0], rows: accepted.slice(1) };
  if (quoted) result.unclosedQuoteLine = quoteLine;
  return result;
}
