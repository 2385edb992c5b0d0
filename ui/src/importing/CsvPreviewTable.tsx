// The first rows an import acts on, cell for cell under the file's headers.
import type { ReactNode } from "react";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "../components/ui";
import { cn } from "../lib/cn";
import { grouped, HEAD_ROWS, plural } from "./csvFile";

export const PREVIEW_ROWS = HEAD_ROWS;

// What an empty preview says: with a plan, that nothing of the file is sent
// (every row refused, unchanged or skipped, as the tiles and alerts above
// tell); without one, that the file holds only its header.
const noRowsSentence = (planned: boolean) =>
  planned
    ? "None of the file's rows will be imported — the counts and notes above say why."
    : "The file has no rows below its header.";

export function CsvPreviewTable({
  headers,
  rows,
  count = rows.length,
  planned,
  headerLabel,
  dimmed,
}: {
  headers: readonly string[];
  rows: readonly string[][];
  // How many rows there are, when `rows` holds only the first.
  count?: number;
  planned: boolean; // a plan exists: the footer says " to import"
  headerLabel?: (header: string) => ReactNode;
  dimmed?: (header: string) => boolean;
}) {
  const shown = rows.slice(0, PREVIEW_ROWS);
  return (
    <div className="overflow-hidden rounded-xl bg-card ring-1 ring-foreground/10 shadow-xs" data-testid="csv-preview">
      <Table data-testid="preview-table" scrollLabel="Rows of the file">
        <TableHeader className="bg-muted/60">
          <TableRow className="hover:bg-transparent">
            {headers.map((h, i) => (
              <TableHead
                key={i}
                data-dimmed={dimmed?.(h) ? "true" : undefined}
                className={cn("max-w-[200px] truncate tracking-normal", dimmed?.(h) && "opacity-45")}
              >
                <span className="font-mono normal-case">{headerLabel ? headerLabel(h) : h}</span>
              </TableHead>
            ))}
          </TableRow>
        </TableHeader>
        <TableBody>
          {shown.length === 0 && (
            <TableRow className="hover:bg-transparent">
              <TableCell colSpan={Math.max(headers.length, 1)} className="py-4 whitespace-normal text-muted-foreground" data-testid="preview-empty">
                {noRowsSentence(planned)}
              </TableCell>
            </TableRow>
          )}
          {shown.map((row, r) => (
            <TableRow key={r} data-testid="preview-row">
              {headers.map((h, i) => (
                <TableCell key={i} title={row[i] ?? ""} className={cn("max-w-[200px] truncate", dimmed?.(h) && "text-muted-foreground/60")}>
                  {row[i] ?? ""}
                </TableCell>
              ))}
            </TableRow>
          ))}
        </TableBody>
      </Table>
      {count > PREVIEW_ROWS && (
        <div className="border-t bg-muted/40 px-3 py-2 text-[11px] text-muted-foreground" data-testid="preview-footer">
          {`showing first ${PREVIEW_ROWS} of ${grouped(count)}${plural(count, " row")}${planned ? " to import" : ""}`}
        </div>
      )}
    </div>
  );
}
