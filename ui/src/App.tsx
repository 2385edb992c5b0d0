import { useEffect, useState, type FormEvent } from "react";
import { errorText, hasShell, invoke } from "./shell/invoke";
import { verifyStore } from "./backend";

type Check = { state: "idle" } | { state: "busy" } | { state: "ok"; text: string } | { state: "failed"; text: string };

export default function App() {
  const [version, setVersion] = useState<string>("—");
  const [domain, setDomain] = useState("");
  const [token, setToken] = useState("");
  const [check, setCheck] = useState<Check>({ state: "idle" });

  useEffect(() => {
    if (!hasShell()) return;
    invoke<string>("plugin:app|version")
      .then(setVersion)
      .catch((e) => console.warn("[App] version failed:", errorText(e)));
  }, []);

  async function onVerify(e: FormEvent) {
    e.preventDefault();
    setCheck({ state: "busy" });
    try {
      const shop = await verifyStore({ domain: domain.trim(), token: token.trim() });
      setCheck({ state: "ok", text: `${shop.name} (${shop.domain})` });
    } catch (err) {
      setCheck({ state: "failed", text: errorText(err) });
    }
  }

  return (
    <div className="frame">
      <header className="topbar">
        <img src="/quillnest.svg" alt="" width={24} height={24} />
        <span className="brand">Quillnest</span>
        <span className="version" data-testid="version">
          {version}
        </span>
      </header>
      <main className="content">
        <h1>Connect a store</h1>
        <form className="card" onSubmit={onVerify}>
          <label>
            Store domain
            <input
              id="domain"
              value={domain}
              onChange={(e) => setDomain(e.target.value)}
              placeholder="your-store.myshopify.com"
              autoComplete="off"
            />
          </label>
          <label>
            Admin API access token
            <input
              id="token"
              type="password"
              value={token}
              onChange={(e) => setToken(e.target.value)}
              autoComplete="off"
            />
          </label>
          <button id="verify" type="submit" disabled={check.state === "busy"}>
            {check.state === "busy" ? "Verifying…" : "Verify"}
          </button>
          <p id="verify-result" className={`result ${check.state}`} role="status">
            {check.state === "ok" || check.state === "failed" ? check.text : check.state === "busy" ? "" : "—"}
          </p>
        </form>
        <p className="help">
          <a id="help-link" href="https://help.shopify.com/en/manual/apps/app-types/custom-apps" target="_blank">
            How to create an Admin API access token
          </a>
        </p>
      </main>
    </div>
  );
}
