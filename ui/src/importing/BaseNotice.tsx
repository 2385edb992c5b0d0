// What the file's rows are compared with, said before the plan and, with
// the plan's counts by export, beside it.
import { ArchiveIcon, StoreIcon } from "lucide-react";
import { Alert, AlertDescription } from "../components/ui";
import { baseLine, type BaseChoice, type BaseNoun } from "./keptBase";

export function BaseNotice({
  base,
  noun,
  planNotice,
}: {
  base: BaseChoice | null;
  noun: BaseNoun;
  planNotice?: string | null;
}) {
  if (!base) return null;
  const others = (base.kept?.others.length ?? 0) > 0;
  return (
    <Alert variant={others ? "warning" : "default"} data-testid="base-notice">
      {others ? <StoreIcon /> : <ArchiveIcon />}
      <AlertDescription>
        <p data-testid="base-line">{baseLine(base, noun)}</p>
        {planNotice ? <p data-testid="plan-base-notice">{planNotice}</p> : null}
      </AlertDescription>
    </Alert>
  );
}
