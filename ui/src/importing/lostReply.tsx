// A start whose reply was lost after the request went out: the store may
// have created the operation, so the page says so, points to History and
// does not offer to start the same file again.
import { AlertCircleIcon, HistoryIcon } from "lucide-react";
import { useNavigate } from "react-router";
import {
  Alert,
  AlertDescription,
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Button,
} from "../components/ui";
import { paths } from "../routing/paths";
import { ErrorAlert } from "./DropZone";
import { isLostReply } from "./lostReplyText";
import type { LostStartView } from "./lostStart";

export { LOST_REPLY_START, isLostReply } from "./lostReplyText";

// The way to the history from an import page's message.
export function OpenHistoryButton() {
  const navigate = useNavigate();
  return (
    <div>
      <Button size="sm" variant="outline" onClick={() => navigate(paths.history)} data-testid="open-history">
        <HistoryIcon />
        Open History
      </Button>
    </div>
  );
}

export function LostReplyAlert({ text, fate, testId }: { text: string; fate?: string; testId?: string }) {
  return (
    <Alert variant="warning" data-testid={testId} data-lost-reply="">
      <AlertCircleIcon />
      <AlertDescription className="grid gap-2">
        <p>{text}</p>
        {fate !== undefined && <p data-testid="lost-reply-fate">{fate}</p>}
        <OpenHistoryButton />
      </AlertDescription>
    </Alert>
  );
}

// The text of a failed start as its alert: a lost reply in its own terms.
export function StartErrorAlert({ text, testId }: { text: string; testId?: string }) {
  return isLostReply(text) ? <LostReplyAlert text={text} testId={testId} /> : <ErrorAlert testId={testId}>{text}</ErrorAlert>;
}

// What became of an import page's last start: a failure, or a lost reply
// with what the history shows of it; and the question Apply asks while the
// store may have the import already.
export interface StartView {
  error: string | null;
  lost: LostStartView | null;
  asking: boolean;
  confirm: () => void;
  cancel: () => void;
}

export function StartOutcome({ view, testId }: { view: StartView; testId?: string }) {
  const { error, lost, asking } = view;
  return (
    <>
      {lost !== null && <LostReplyAlert testId={testId} text={lost.text} fate={lost.fate} />}
      {error !== null && <StartErrorAlert testId={testId} text={error} />}
      <AlertDialog open={asking && lost?.ask != null} onOpenChange={(open) => !open && view.cancel()}>
        <AlertDialogContent data-testid="apply-again">
          <AlertDialogHeader>
            <AlertDialogTitle>Apply this import again?</AlertDialogTitle>
            <AlertDialogDescription>{lost?.ask}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel data-testid="apply-again-cancel">Cancel</AlertDialogCancel>
            <AlertDialogAction onClick={view.confirm} data-testid="apply-again-confirm">
              Apply again
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
