// The loaded file: its name, rows, columns and size, and a way back to the
// drop zone.
import { FileSpreadsheetIcon, XIcon } from "lucide-react";
import { Button, Tooltip } from "../components/ui";
import { fileSummary, type LoadedCsv } from "./csvFile";

export function FileBar({ file, onClear, disabled }: { file: LoadedCsv; onClear: () => void; disabled?: boolean }) {
  return (
    <div data-testid="file-bar" className="flex items-center gap-3 rounded-xl bg-card px-3 py-2.5 ring-1 ring-foreground/10 shadow-xs">
      <div className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
        <FileSpreadsheetIcon className="size-4.5" />
      </div>
      <div className="grid min-w-0 flex-1 gap-0.5">
        <span className="truncate font-mono text-xs font-medium" data-testid="file-name" title={file.filename}>
          {file.filename}
        </span>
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
