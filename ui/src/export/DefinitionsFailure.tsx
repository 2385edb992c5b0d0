// A failed load of a store's metafield definitions: its text, a retry, and
// the chosen columns that cannot be exported until the definitions are in.
import type { UseQueryResult } from "@tanstack/react-query";
import { AlertCircleIcon, RotateCwIcon } from "lucide-react";
import { Button, Spinner, Tooltip } from "../components/ui";
import { firstJoined } from "../importing";
import { errorText } from "../shell/invoke";

// The chosen columns of one owner ("metafields." or "variantMetafields."
// keys) while its definitions are unknown: they would be left out silently.
export function columnsAwaiting(selected: readonly string[], prefix: string, unknown: boolean): string[] {
  return unknown ? selected.filter((k) => k.startsWith(prefix)) : [];
}

// Nothing while the load has not failed.
export function DefinitionsFailure({
  testId,
  what,
  query,
  awaiting,
}: {
  testId: string;
  what: string;
  query: Pick<UseQueryResult<unknown>, "error" | "isFetching" | "refetch">;
  awaiting: readonly string[];
}) {
  if (!query.error) return null;
  const error = errorText(query.error);
  const retrying = query.isFetching;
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
        <Button variant="outline" size="xs" className="shrink-0" disabled={retrying} onClick={() => void query.refetch()}>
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
