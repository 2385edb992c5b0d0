// The phases of an import that an earlier run left unstarted, with Start
// (where the import left off, after the store is read again) and Discard,
// each named for its phases; and what became of those started: the store
// read before them, and the products or collections they held back.
import { PlayIcon, XIcon } from "lucide-react";
import { Alert, AlertDescription, AlertTitle, Button, Spinner } from "../components/ui";
import { useStore, type ImportKind } from "../stores";

export function PendingImports({ kind }: { kind?: ImportKind }) {
  const { pendingImports, phaseNotices, startPendingImport, discardPendingImport, dismissPhaseNotice } = useStore();
  const shown = kind ? pendingImports.filter((p) => p.kind === kind) : pendingImports;
  const notices = kind ? phaseNotices.filter((n) => n.kind === kind) : phaseNotices;
  return (
    <>
      {notices.map((n) => (
        <Alert key={n.id} variant={n.failed ? "destructive" : n.items.length > 0 ? "warning" : "default"} data-testid="phase-notice">
          <AlertDescription className="grid gap-2">
            <div className="flex items-start gap-2">
              <p className="min-w-0 flex-1" data-testid="phase-notice-text">
                {n.text}
              </p>
              {n.reading === null && n.text !== "" && (
                <Button size="xs" variant="ghost" onClick={() => dismissPhaseNotice(n.id)} aria-label="Dismiss" data-testid="phase-notice-dismiss">
                  <XIcon />
                </Button>
              )}
            </div>
            {n.reading !== null && (
              <p className="flex items-center gap-2 text-xs text-muted-foreground" data-testid="phase-notice-reading">
                <Spinner className="size-3.5" />
                {n.reading}
              </p>
            )}
            {n.items.length > 0 && (
              <ul className="grid list-disc gap-1 pl-5" data-testid="phase-notice-items">
                {n.items.map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
            )}
          </AlertDescription>
        </Alert>
      ))}
      {shown.length > 0 && (
        <Alert data-testid="pending-imports">
          <AlertTitle>Import phases not started</AlertTitle>
          <AlertDescription>
            <ul className="grid gap-2">
              {shown.map((p) => (
                <li key={p.id} data-testid="pending-import" className="flex flex-wrap items-center gap-2">
                  <span className="min-w-0 flex-1 basis-64" data-testid="pending-import-text">
                    {p.text}
                  </span>
                  {p.canStart && (
                    <Button size="xs" onClick={() => startPendingImport(p.id)} data-testid="pending-start">
                      <PlayIcon />
                      {`Start ${p.label}`}
                    </Button>
                  )}
                  <Button
                    size="xs"
                    variant="outline"
                    onClick={() => discardPendingImport(p.id)}
                    aria-label={`Discard ${p.labels}`}
                    data-testid="pending-discard"
                  >
                    <XIcon />
                    Discard
                  </Button>
                </li>
              ))}
            </ul>
          </AlertDescription>
        </Alert>
      )}
    </>
  );
}
