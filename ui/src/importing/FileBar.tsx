// The loaded file: its name, rows, columns and size, and a way back to the
// drop zone.
import { FileSpreadsheetIcon, XIcon } from "lucide-react";
import { Button, Tooltip } from "../components/ui";
import { fileSummary, type TakenCsv } from "./csvFile";

// How much of a name's end always shows: its last 16 characters, or its
// second half when it is shorter.
const kept = (length: number) => Math.min(16, Math.ceil(length / 2));

// A file's name cut in its middle when the bar is too narrow: its start and
// its end show ("products-exp…catalogue-v2.csv"), so versions that differ
// only before the extension stay apart.
function MiddleCutName({ name }: { name: string }) {
  const chars = Array.from(name);
  const split = chars.length - kept(chars.length);
  return (
    <span className="flex min-w-0 overflow-hidden font-mono text-xs font-medium" data-testid="file-name" title={name}>
      <span className="truncate whitespace-pre" data-testid="file-name-start">
        {chars.slice(0, split).join("")}
      </span>
      <span className="shrink-0 whitespace-pre" data-testid="file-name-end">
        {chars.slice(split).join("")}
      </span>
    </span>
  );
}

export function FileBar({ file, onClear, disabled }: { file: Pick<TakenCsv, "filename" | "size" | "headers" | "rowCount">; onClear: () => void; disabled?: boolean }) {
  return (
    <div data-testid="file-bar" className="flex items-center gap-3 rounded-xl bg-card px-3 py-2.5 ring-1 ring-foreground/10 shadow-xs">
      <div className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
        <FileSpreadsheetIcon className="size-4.5" />
      </div>
      <div className="grid min-w-0 flex-1 gap-0.5">
        <MiddleCutName name={file.filename} />
        <span className="text-[11px] text-muted-foreground tabular-nums" data-testid="file-summary">
          {fileSummary(file)}
        </span>
      </div>
      <Tooltip content="Pick another file">
        <Button variant="ghost" size="icon-sm" aria-label="Pick another file" data-testid="pick-another" onClick={onClear} disabled={disabled}>
          <XIcon />
        </Button>
      </Tooltip>
    </div>
  );
}
