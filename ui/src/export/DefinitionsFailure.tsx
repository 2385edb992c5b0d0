// A failed load of a store's metafield definitions: its text, a retry, and
// the chosen columns that cannot be exported until the definitions are in.
import { AlertCircleIcon, RotateCwIcon } from "lucide-react";
import { Button, Spinner, Tooltip } from "../components/ui";
import { firstJoined } from "../importing";

// The chosen columns of one owner ("metafields." or "variantMetafields."
// keys) while its definitions are unknown: they would be left out silently.
export function columnsAwaiting(selected: readonly string[], prefix: string, unknown: boolean): string[] {
  return unknown ? selected.filter((k) => k.startsWith(prefix)) : [];
}

export function DefinitionsFailure({
  testId,
  what,
  error,
  retrying,
  onRetry,
  awaiting,
}: {
  testId: string;
  what: string;
  error: string;
  retrying: boolean;
  onRetry: () => void;
  awaiting: readonly string[];
}) {
  return (
    <div className="grid gap-1 text-xs text-destructive" data-testid={testId}>
      <div className="flex items-center gap-2">
        <Tooltip content={error}>
          <div className="flex min-w-0 items-center gap-2">
            <AlertCircleIcon className="size-3.5 shrink-0" />
            <span>
              Failed to load {what}: <span className="font-mono">{error.slice(0, 120)}</span>
            </span>
          </div>
        </Tooltip>
        <Button variant="outline" size="xs" className="shrink-0" disabled={retrying} onClick={onRetry}>
          {retrying ? <Spinner className="size-3" /> : <RotateCwIcon />}
          {retrying ? "Retrying…" : "Retry"}
        </Button>
      </div>
      {awaiting.length > 0 && (
        <p>
          Export waits for them: the chosen {awaiting.length === 1 ? "column" : "columns"}{" "}
          <span className="font-mono">{firstJoined(awaiting, 5)}</span> would be left out.
        </p>
      )}
    </div>
  );
}
