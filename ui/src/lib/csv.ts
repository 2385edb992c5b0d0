// The one CSV reader of the interface: one pass, no typing, no trimming.
export interface CsvParseResult {
  headers: string[];
  rows: string[][];
}

// UTF-8 as the Encoding Standard decodes it: a leading byte-order mark is
// dropped and malformed sequences become U+FFFD.
export function decodeCsvBytes(bytes: ArrayBuffer | Uint8Array): string {
  return new TextDecoder("utf-8").decode(bytes);
}

export async function readCsvFile(file: Blob): Promise<string> {
  return decodeCsvBytes(await file.arrayBuffer());
}

export function parseCsv(text: string): CsvParseResult {
  const accepted: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;

  // A row of one empty cell (an empty line, or a line of "") is no row.
  const endRow = () => {
    row.push(cell);
    if (!(row.length === 1 && row[0] === "")) accepted.push(row);
    row = [];
    cell = "";
  };

  for (let i = 0; i < text.length; i++) {
    const c = text[i];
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
    if (c === '"') {
      quoted = true;
    } else if (c === ",") {
      row.push(cell);
      cell = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      endRow();
    } else {
      cell += c;
    }
  }
  if (cell !== "" || row.length > 0) endRow();

  if (accepted.length === 0) return { headers: [], rows: [] };
  return { headers: accepted[0], rows: accepted.slice(1) };
}
