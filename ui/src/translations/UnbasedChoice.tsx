// The stop before sending rows that have no export of their own on this
// computer, or rows of another store's export: what the file was compared
// with, and the translator's choice.
import { ArchiveXIcon } from "lucide-react";
import { Alert, AlertDescription, AlertTitle, Button } from "../components/ui";
import { BaseNotice } from "../importing";
import { counted, nounFor } from "../lib/numbers";
import type { TranslationImportPlan } from "../generated/commands";
import { comparisonLine, otherStoreBase, planPart } from "./translations";

export type UnbasedAnswer = "based" | "every" | "cancel";

function CancelButton({ onAnswer }: { onAnswer: (answer: UnbasedAnswer) => void }) {
  return (
    <Button size="sm" variant="ghost" onClick={() => onAnswer("cancel")} data-testid="cancel-send">
      Cancel
    </Button>
  );
}

export function UnbasedChoice({ plan, onAnswer }: { plan: TranslationImportPlan; onAnswer: (answer: UnbasedAnswer) => void }) {
  const based = planPart(plan, "based").rowCount;
  const every = planPart(plan, "every").rowCount;
  const compared = comparisonLine(plan);
  const otherStore = otherStoreBase(plan);
  // Said once: beside the other store's name when there is one.
  const notice = otherStore && <BaseNotice base={otherStore} noun="translations" planNotice={compared} />;
  if (plan.unbasedRows === 0)
    return (
      <>
        {notice}
        <div className="flex flex-wrap items-center gap-2" data-testid="other-store-choice">
          <Button size="sm" onClick={() => onAnswer("based")} data-testid="send-based">
            Send the {counted(based, "row")} edited against {nounFor(based, "its", "their")} export
          </Button>
          <CancelButton onAnswer={onAnswer} />
        </div>
      </>
    );
  return (
    <>
      {notice}
      <Alert variant="warning" data-testid="unbased-choice">
        <ArchiveXIcon />
        <AlertTitle data-testid="unbased-title">
          Nothing sent yet: {counted(plan.unbasedRows, "row")} {plan.unbasedRows === 1 ? "has" : "have"} no export of
          {plan.unbasedRows === 1 ? " its" : " their"} own kept on this computer
        </AlertTitle>
        <AlertDescription className="grid gap-1.5">
          <p data-testid="unbased-why">
            Such a row is compared with the store alone: sending it writes the file's text over the store's, also where
            the admin changed it after the file was exported. This happens with a file from another computer, or when the
            export was not kept (the cache folder emptied, a full disk).
          </p>
          {compared !== null && otherStore === null && <p data-testid="unbased-compared">{compared}</p>}
          <div className="mt-1 flex flex-wrap items-center gap-2">
            <Button size="sm" disabled={based === 0} onClick={() => onAnswer("based")} data-testid="send-based">
              {based === 0
                ? "No row has an export of its own to send against"
                : `Send only the ${counted(based, "row")} edited against ${nounFor(based, "its", "their")} export`}
            </Button>
            <Button size="sm" variant="outline" onClick={() => onAnswer("every")} data-testid="send-every">
              Send every row as the file has it ({counted(every, "row")})
            </Button>
            <CancelButton onAnswer={onAnswer} />
          </div>
        </AlertDescription>
      </Alert>
    </>
  );
}
