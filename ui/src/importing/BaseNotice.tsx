// Which export the file was compared with, said before the plan and beside it.
import { ArchiveIcon, StoreIcon } from "lucide-react";
import { Alert, AlertDescription } from "../components/ui";
import { baseLine, type BaseChoice } from "./keptBase";

export function BaseNotice({
  base,
  noun,
  planNotice,
}: {
  base: BaseChoice | null;
  noun: "products" | "collections";
  planNotice?: string | null;
}) {
  if (!base) return null;
  const foreign = base.foreignStore !== null;
  return (
    <Alert variant={foreign ? "warning" : "default"} data-testid="base-notice">
      {foreign ? <StoreIcon /> : <ArchiveIcon />}
      <AlertDescription>
        <p data-testid="base-line">{baseLine(base, noun)}</p>
        {planNotice ? <p data-testid="plan-base-notice">{planNotice}</p> : null}
      </AlertDescription>
    </Alert>
  );
}
