// Where each line of a started import came from in the CSV, kept in memory
// while the program runs, so that the history's inspection of the operation
// can name a failed line by its product or resource and rows. Nothing is
// written anywhere; after a restart the inspection names lines by number.
import type { LineSource } from "../generated/commands";

// The jobs list shows the ten newest operations; a few more are kept.
const KEPT = 20;
const byOperation = new Map<string, LineSource[]>();

export function rememberLineSources(opId: string, sources: LineSource[] | undefined) {
  if (!sources || sources.length === 0) return;
  byOperation.delete(opId);
  byOperation.set(opId, sources);
  while (byOperation.size > KEPT) byOperation.delete(byOperation.keys().next().value as string);
}

export const lineSourcesOf = (opId: string): LineSource[] | null => byOperation.get(opId) ?? null;

// CSV rows as a spreadsheet counts them, runs of neighbours joined: "row 5",
// "rows 4–6, 9".
export function rowsText(rows: readonly number[]): string {
  const parts: string[] = [];
  for (let i = 0; i < rows.length; ) {
    let j = i;
    while (j + 1 < rows.length && rows[j + 1] === rows[j] + 1) j++;
    parts.push(j > i ? `${rows[i]}–${rows[j]}` : `${rows[i]}`);
    i = j + 1;
  }
  return (rows.length === 1 ? "row " : "rows ") + parts.join(", ");
}
