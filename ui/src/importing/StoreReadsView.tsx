// How an import page shows the store reads of a plan: the read under way
// and how far it has got while the plan builds, and Retry beside a plan
// that failed on a read.
import { useCallback, useState } from "react";
import { RotateCwIcon } from "lucide-react";
import { Button, Spinner } from "../components/ui";
import { ErrorAlert } from "./DropZone";
import { ReadFailure, readingText, type Reading } from "./storeReads";

export function useStoreReads() {
  const [reading, setReading] = useState<Reading | null>(null);
  const [failedRead, setFailedRead] = useState(false);
  // Bumped by Retry: a plan dependency, so the reads run again.
  const [attempt, setAttempt] = useState(0);
  // Runs one build's reads, shown while that build is the newest.
  const run = useCallback(async <T,>(current: () => boolean, reads: (show: (r: Reading) => void) => Promise<T>) => {
    const show = (r: Reading) => void (current() && setReading(r));
    setFailedRead(false);
    try {
      return await reads(show);
    } catch (e) {
      if (current()) setFailedRead(e instanceof ReadFailure);
      throw e;
    } finally {
      if (current()) setReading(null);
    }
  }, []);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { reading, failedRead, attempt, retry, run };
}

export function StoreReading({ building, reading }: { building: boolean; reading: Reading | null }) {
  if (!building || !reading) return null;
  return (
    <p data-testid="store-reading" className="flex items-center gap-2 text-xs text-muted-foreground">
      <Spinner className="size-3.5" />
      {readingText(reading)}
    </p>
  );
}

// "Couldn't build the import plan: …", every line of it, with Retry when a store read failed.
export function PlanError({ error, canRetry, onRetry }: { error: string | null; canRetry: boolean; onRetry: () => void }) {
  if (error === null) return null;
  return (
    <div className="flex items-start gap-2">
      <div className="min-w-0 flex-1">
        <ErrorAlert testId="plan-error">
          {/* The store's own text can run over several lines: each is shown as it comes. */}
          <span className="whitespace-pre-wrap">{"Couldn't build the import plan: " + error}</span>
        </ErrorAlert>
      </div>
      {canRetry && (
        <Button variant="outline" size="sm" onClick={onRetry} data-testid="retry-reads">
          <RotateCwIcon />
          Retry
        </Button>
      )}
    </div>
  );
}
