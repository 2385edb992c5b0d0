// What submitting the connect form does, apart from drawing it.
import { connectShopify } from "../generated/commands";
import { errorText } from "../shell/invoke";
import { normalizeShopDomain } from "./domain";

export const EMPTY_DOMAIN_TEXT = "Enter your store domain.";

export interface ConnectFormInput {
  domain: string;
  token: string;
  tokenShown: boolean;
}

// The pasted token when the field is shown and not blank; else the browser way.
export const pastedToken = (f: Pick<ConnectFormInput, "token" | "tokenShown">) => (f.tokenShown && f.token.trim() !== "" ? f.token.trim() : null);

export interface SubmitHooks {
  onConnect: (domain: string, token: string) => void;
  setError: (text: string | null) => void;
  setBusy: (busy: boolean) => void;
  install?: (shop: string) => Promise<{ shop: string; accessToken: string }>;
}

export async function submitConnect(form: ConnectFormInput, hooks: SubmitHooks): Promise<void> {
  hooks.setError(null);
  if (form.domain.trim() === "") {
    hooks.setError(EMPTY_DOMAIN_TEXT);
    return;
  }
  const domain = normalizeShopDomain(form.domain);
  const token = pastedToken(form);
  if (token !== null) {
    hooks.onConnect(domain, token);
    return;
  }
  hooks.setBusy(true);
  try {
    const result = await (hooks.install ?? ((shop) => connectShopify({ shop })))(domain);
    hooks.onConnect(result.shop, result.accessToken);
  } catch (e) {
    const text = errorText(e);
    console.error("[AuthScreen] OAuth bridge failed:", text);
    hooks.setError(text);
  } finally {
    hooks.setBusy(false);
  }
}
