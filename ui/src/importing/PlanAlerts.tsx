// The alerts that the import pages show over a plan: ignored columns,
// deletions, safety warnings, unknown metafields, what is held back whole
// and coercion errors.
import type { ReactNode } from "react";
import { BanIcon, InfoIcon, KeyRoundIcon, TableIcon, Trash2Icon, XCircleIcon } from "lucide-react";
import { Alert, AlertDescription, AlertTitle } from "../components/ui";
import { firstJoined, grouped, plural } from "./csvFile";

const mono = "font-mono text-[11px]";

// The first `n` entries as a bulleted list, then "…and M more".
export function FirstAndMoreList({ items, n = 8 }: { items: readonly string[]; n?: number }) {
  return (
    <ul className="ml-4 list-disc space-y-0.5 text-xs" data-testid="first-list">
      {items.slice(0, n).map((t, i) => (
        <li key={i} className="break-words">
          {t}
        </li>
      ))}
      {items.length > n && <li className="list-none -ml-4 text-muted-foreground">…and {grouped(items.length - n)} more</li>}
    </ul>
  );
}

export function IgnoredColumnsAlert({ headers }: { headers: readonly string[] }) {
  if (headers.length === 0) return null;
  return (
    <Alert data-testid="ignored-columns">
      <InfoIcon />
      <AlertDescription>
        <p>
          <strong className="text-foreground">{grouped(headers.length)}</strong>
          {plural(headers.length, " column")} will be ignored (not writeable via Shopify's bulk import or unknown):{" "}
          <span className={mono}>{firstJoined(headers, 8)}</span>
        </p>
      </AlertDescription>
    </Alert>
  );
}

// "N products marked COMMAND=DELETE will be permanently deleted"
export function MarkedForDeletion({ count, noun }: { count: number; noun: string }) {
  return (
    <>
      <strong>{grouped(count)}</strong>
      {plural(count, " " + noun)} marked <code className={mono}>COMMAND=DELETE</code> will be <strong>permanently deleted</strong>
    </>
  );
}

export function DeletionAlert({ children }: { children: ReactNode }) {
  return (
    <Alert variant="destructive" data-testid="deletion-alert">
      <Trash2Icon />
      <AlertDescription>
        <p>{children}</p>
      </AlertDescription>
    </Alert>
  );
}

export function SafetyWarningsAlert({ warnings }: { warnings: readonly string[] }) {
  if (warnings.length === 0) return null;
  return (
    <Alert variant="warning" data-testid="guard-warnings">
      <InfoIcon />
      <AlertTitle>
        <strong>{grouped(warnings.length)}</strong>
        {plural(warnings.length, " safety warning")}:
      </AlertTitle>
      <AlertDescription>
        <FirstAndMoreList items={warnings} />
      </AlertDescription>
    </Alert>
  );
}

// `definition` names what the columns failed to match ("metafield
// definition", "collection metafield definition").
export function UnknownMetafieldsAlert({ names, definition = "metafield definition" }: { names: readonly string[]; definition?: string }) {
  if (names.length === 0) return null;
  return (
    <Alert data-testid="unknown-metafields">
      <TableIcon />
      <AlertDescription>
        <p>
          <strong className="text-foreground">{grouped(names.length)}</strong>
          {plural(names.length, " metafield column")}
          {` in the CSV don't match any live ${definition} (probably deleted or belongs to a different store). Those cells will be skipped: `}
          <span className={mono}>{firstJoined(names, 5)}</span>
        </p>
      </AlertDescription>
    </Alert>
  );
}

// Whole products (or collections) the plan holds back, each message saying
// why; `count` counts them, as a message may name several.
export function RefusalsAlert({ count, refusals, noun = "product" }: { count: number; refusals: readonly string[]; noun?: string }) {
  if (refusals.length === 0) return null;
  return (
    <Alert variant="destructive" data-testid="refusals">
      <BanIcon />
      <AlertTitle>
        <strong>{grouped(count)}</strong> {count === 1 ? noun : noun + "s"} will not be sent — nothing of{" "}
        {count === 1 ? "it" : "them"} is written:
      </AlertTitle>
      <AlertDescription>
        <FirstAndMoreList items={refusals} />
      </AlertDescription>
    </Alert>
  );
}

export function CoercionErrorsAlert({ errors }: { errors: readonly string[] }) {
  if (errors.length === 0) return null;
  return (
    <Alert variant="destructive" data-testid="coercion-errors">
      <XCircleIcon />
      <AlertTitle>
        <strong>{grouped(errors.length)}</strong>
        {plural(errors.length, " cell")} failed type coercion and will be skipped. Fix the CSV and re-upload to push them too. First few:
      </AlertTitle>
      <AlertDescription>
        <FirstAndMoreList items={errors} />
      </AlertDescription>
    </Alert>
  );
}

// "Token is missing the `scope` scope" with the page's explanation below.
export function MissingScopeAlert({ scope, children, testId }: { scope: string; children: ReactNode; testId?: string }) {
  return (
    <Alert variant="destructive" data-testid={testId ?? "missing-" + scope}>
      <KeyRoundIcon />
      <AlertTitle>
        Token is missing the <code className="rounded bg-destructive/10 px-1 font-mono text-[11px]">{scope}</code> scope
      </AlertTitle>
      <AlertDescription>{children}</AlertDescription>
    </Alert>
  );
}
