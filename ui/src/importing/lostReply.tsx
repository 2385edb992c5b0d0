// A start whose reply was lost after the request went out: the store may
// have created the operation, so the page says so, points to History and
// does not offer to start the same file again.
import { AlertCircleIcon, HistoryIcon } from "lucide-react";
import { useNavigate } from "react-router";
import { Alert, AlertDescription, Button } from "../components/ui";
import { paths } from "../routing/paths";
import { ErrorAlert } from "./DropZone";
import { isLostReply } from "./lostReplyText";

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

export function LostReplyAlert({ text, testId }: { text: string; testId?: string }) {
  return (
    <Alert variant="warning" data-testid={testId} data-lost-reply="">
      <AlertCircleIcon />
      <AlertDescription className="grid gap-2">
        <p>{text}</p>
        <OpenHistoryButton />
      </AlertDescription>
    </Alert>
  );
}

// The text of a failed start as its alert: a lost reply in its own terms.
export function StartErrorAlert({ text, testId }: { text: string; testId?: string }) {
  return isLostReply(text) ? <LostReplyAlert text={text} testId={testId} /> : <ErrorAlert testId={testId}>{text}</ErrorAlert>;
}
