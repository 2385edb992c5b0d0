// The phases of an import that an earlier run left unstarted, with Start
// (where the import left off) and Discard.
import { PlayIcon, XIcon } from "lucide-react";
import { Alert, AlertDescription, AlertTitle, Button } from "../components/ui";
import { useStore, type ImportKind } from "../stores";

export function PendingImports({ kind }: { kind?: ImportKind }) {
  const { pendingImports, startPendingImport, discardPendingImport } = useStore();
  const shown = kind ? pendingImports.filter((p) => p.kind === kind) : pendingImports;
  if (shown.length === 0) return null;
  return (
    <Alert data-testid="pending-imports">
      <AlertTitle>Import phases not started</AlertTitle>
      <AlertDescription>
        <ul className="grid gap-2">
          {shown.map((p) => (
            <li key={p.id} data-testid="pending-import" className="flex items-center gap-2">
              <span className="min-w-0 flex-1" data-testid="pending-import-text">
                {p.text}
              </span>
              {p.canStart && (
                <Button size="xs" onClick={() => startPendingImport(p.id)} data-testid="pending-start">
                  <PlayIcon />
                  Start
                </Button>
              )}
              <Button size="xs" variant="outline" onClick={() => discardPendingImport(p.id)} data-testid="pending-discard">
                <XIcon />
                Discard
              </Button>
            </li>
          ))}
        </ul>
      </AlertDescription>
    </Alert>
  );
}
