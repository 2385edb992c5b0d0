// Starting a bulk export from a card: busy while it is queued, then the
// history page, or the failure kept for the card to show.
import { useState } from "react";
import { useNavigate } from "react-router";
import { paths } from "../routing/paths";
import { useStore } from "../stores";
import { errorText } from "../shell/invoke";
import { useMounted } from "../importing";

// `what` names the call in the console when it fails.
export function useExportStart(what: string) {
  const { fetchBulkOperations } = useStore();
  const navigate = useNavigate();
  const mounted = useMounted();
  const [queueing, setQueueing] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);

  async function start(run: () => Promise<unknown>) {
    setExportError(null);
    setQueueing(true);
    try {
      await run();
      await fetchBulkOperations();
      if (mounted()) navigate(paths.history);
    } catch (e) {
      const text = errorText(e);
      console.error(`${what} failed:`, text);
      if (mounted()) setExportError(text);
    } finally {
      if (mounted()) setQueueing(false);
    }
  }

  return { queueing, exportError, start };
}
