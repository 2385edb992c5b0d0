// What the translations page says beside a plan that went on: the rows kept
// as the store has them, every one of them in a list that opens, and, when
// other rows were imported, that the import was queued.
import { useState } from "react";
import { ChevronDownIcon, ChevronRightIcon, InfoIcon } from "lucide-react";
import { Alert, AlertDescription } from "../components/ui";
import { OpenHistoryButton, rowsText } from "../importing";
import { grouped } from "../lib/numbers";

export interface ImportNotices {
  // The queued import's summary line, when other rows were imported.
  queued: string | null;
  notices: string[];
  keptRows: number[];
}

export function ImportNoticesAlert({ outcome }: { outcome: ImportNotices }) {
  const [open, setOpen] = useState(false);
  const kept = outcome.keptRows.length;
  return (
    <Alert variant="warning" data-testid="import-notices">
      <InfoIcon />
      <AlertDescription className="grid gap-1.5">
        {outcome.queued !== null && (
          <p className="font-medium" data-testid="import-queued">
            Translations import queued: {outcome.queued}
          </p>
        )}
        {outcome.notices.map((n, i) => (
          <p key={i} data-testid="import-notice">
            {n}
          </p>
        ))}
        {kept > 0 && (
          <div className="grid gap-1">
            <button
              type="button"
              className="flex w-fit items-center gap-1 text-xs font-medium underline-offset-2 hover:underline"
              aria-expanded={open}
              onClick={() => setOpen(!open)}
              data-testid="kept-rows-toggle"
            >
              {open ? <ChevronDownIcon className="size-3.5" /> : <ChevronRightIcon className="size-3.5" />}
              {kept === 1 ? "The row kept as the store has it" : `All ${grouped(kept)} rows kept as the store has them`}
            </button>
            {open && (
              <p className="max-h-32 overflow-auto font-mono text-xs break-words" data-testid="kept-rows">
                {rowsText(outcome.keptRows)}
              </p>
            )}
          </div>
        )}
        {outcome.queued !== null && <OpenHistoryButton />}
      </AlertDescription>
    </Alert>
  );
}
