// The connect form: the browser install, or a pasted Admin API token.
import { useState, type FormEvent } from "react";
import { ChevronLeftIcon, CircleAlertIcon, LinkIcon, Loader2Icon } from "lucide-react";
import { Alert, AlertDescription, AlertTitle, Button, Card, Input, Label } from "../components/ui";
import { pastedToken, submitConnect } from "./connect";
import { STORE_DOMAIN_SUFFIX, TOKEN_PLACEHOLDER } from "./domain";
import { StoreMark } from "./AuthBackdrop";

export interface ConnectStoreFormProps {
  onBack: () => void;
  onConnect: (domain: string, token: string) => void;
  errorMsg: string | null;
  prefilledShop: string | null;
}

export function ConnectStoreForm({ onBack, onConnect, errorMsg, prefilledShop }: ConnectStoreFormProps) {
  const [domain, setDomain] = useState(prefilledShop ?? "");
  const [token, setToken] = useState("");
  const [tokenShown, setTokenShown] = useState(prefilledShop !== null);
  const [ownError, setOwnError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const reauth = prefilledShop !== null;
  const error = ownError ?? errorMsg;
  const withToken = pastedToken({ token, tokenShown }) !== null;

  function submit(e: FormEvent) {
    e.preventDefault();
    void submitConnect({ domain, token, tokenShown }, { onConnect, setError: setOwnError, setBusy });
  }

  return (
    <Card className="w-[420px] gap-5 px-6 py-6 shadow-lg shadow-black/5" data-testid="connect-form">
      <div>
        <Button variant="ghost" size="sm" className="-ml-2 text-muted-foreground" onClick={onBack}>
          <ChevronLeftIcon /> Your stores
        </Button>
      </div>
      <div className="grid gap-3">
        <StoreMark />
        <div className="grid gap-1">
          <h1 className="text-lg leading-tight font-semibold tracking-tight">{reauth ? "Reauthenticate store" : "Connect your store"}</h1>
          <p className="leading-relaxed text-muted-foreground">
            {reauth
              ? "Paste a new Admin API access token below — for example after granting additional scopes in Shopify admin. The existing store record will be replaced in place."
              : "We'll open your browser so Shopify can confirm the install. Tokens are stored in your OS keychain — never in plain text."}
          </p>
        </div>
      </div>
      {error && (
        <Alert variant="destructive" data-testid="connect-error">
          <CircleAlertIcon />
          <AlertTitle>Connection failed</AlertTitle>
          <AlertDescription>{error}</AlertDescription>
        </Alert>
      )}
      <form className="grid gap-4" onSubmit={submit} noValidate>
        <div className="grid gap-1.5">
          <Label htmlFor="shop-domain">Store domain</Label>
          <div className="relative">
            <Input
              id="shop-domain"
              required
              autoFocus
              autoComplete="off"
              spellCheck={false}
              placeholder="my-store-prefix"
              value={domain}
              disabled={busy}
              onChange={(e) => setDomain(e.target.value)}
              className="pr-32"
            />
            <span className="pointer-events-none absolute inset-y-0 right-2.5 flex items-center text-muted-foreground select-none">
              .{STORE_DOMAIN_SUFFIX}
            </span>
          </div>
        </div>
        <div className="-mt-1">
          <button
            type="button"
            data-testid="toggle-token"
            className="text-xs text-muted-foreground underline-offset-4 outline-none hover:text-foreground hover:underline focus-visible:underline"
            onClick={() => setTokenShown((s) => !s)}
          >
            {tokenShown ? "Hide" : "Advanced:"} paste Admin API token instead
          </button>
        </div>
        {tokenShown && (
          <Input
            id="shop-token"
            aria-label="Admin API access token"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={TOKEN_PLACEHOLDER}
            value={token}
            disabled={busy}
            onChange={(e) => setToken(e.target.value)}
            className="font-mono"
          />
        )}
        <Button type="submit" size="lg" className="w-full" disabled={busy} data-testid="connect-submit">
          {busy ? (
            <>
              <Loader2Icon className="animate-spin" /> Waiting for browser…
            </>
          ) : (
            <>
              <LinkIcon /> {withToken ? "Connect with token" : "Connect via Quillnest"}
            </>
          )}
        </Button>
      </form>
    </Card>
  );
}

