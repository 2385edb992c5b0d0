import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { forgetOpenStores } from "../shell/store";
import { FakeShell, shop } from "../test/fakeShell";
import type { StoreRecord } from "../stores";
import { normalizeShopDomain } from "./domain";
import { submitConnect } from "./connect";
import { ConnectStoreForm } from "./ConnectStoreForm";
import { StorePicker } from "./StorePicker";
import { VerifyingStore } from "./VerifyingStore";

let fake: FakeShell;
beforeEach(() => {
  forgetOpenStores();
  fake = new FakeShell().install();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const record = (domain: string, extra: Partial<StoreRecord> = {}): StoreRecord => ({
  ...shop(domain),
  initials: "TS",
  grad: ["hsl(142 60% 42%)", "hsl(142 65% 33%)"],
  ...extra,
});

describe("normalizeShopDomain", () => {
  it.each([
    ["  My-Store  ", "my-store.myshopify.com"],
    ["HTTPS://My-Store.myshopify.com/", "my-store.myshopify.com"],
    ["shop.example.com/", "shop.example.com"],
    ["my-store//", "my-store/.myshopify.com"],
    ["http://https://my-store", "https://my-store.myshopify.com"],
  ])("%j → %j", (input, expected) => expect(normalizeShopDomain(input)).toBe(expected));
});

describe("submitting the connect form", () => {
  const hooks = () => ({ onConnect: vi.fn(), setError: vi.fn(), setBusy: vi.fn() });

  it("stops on a blank domain, hands a pasted token on, and takes the installed shop", async () => {
    const h = hooks();
    await submitConnect({ domain: "   ", token: "", tokenShown: false }, h);
    expect(h.setError).toHaveBeenLastCalledWith("Enter your store domain.");
    await submitConnect({ domain: "Alpha", token: " shpat_1 ", tokenShown: true }, h);
    expect(h.onConnect).toHaveBeenLastCalledWith("alpha.myshopify.com", "shpat_1");
    expect(fake.count("connect_shopify")).toBe(0);

    fake.on("connect_shopify", () => ({ shop: "alpha-2.myshopify.com", accessToken: "shpat_2", scope: "" }));
    // A blank token, or a hidden one, goes the browser way.
    await submitConnect({ domain: "alpha", token: "   ", tokenShown: true }, h);
    await submitConnect({ domain: "alpha", token: "shpat_1", tokenShown: false }, h);
    expect(fake.calls.filter(([c]) => c === "connect_shopify").map(([, a]) => a)).toEqual([
      { shop: "alpha.myshopify.com" },
      { shop: "alpha.myshopify.com" },
    ]);
    expect(h.onConnect).toHaveBeenLastCalledWith("alpha-2.myshopify.com", "shpat_2");
    expect(h.setBusy.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  it("shows an install failure unchanged", async () => {
    fake.on("connect_shopify", () => {
      throw "Install cancelled (no response from browser).";
    });
    const h = hooks();
    await submitConnect({ domain: "alpha", token: "", tokenShown: false }, h);
    expect(h.setError).toHaveBeenLastCalledWith("Install cancelled (no response from browser).");
    expect(console.error).toHaveBeenCalledWith("[AuthScreen] OAuth bridge failed:", "Install cancelled (no response from browser).");
    expect(h.onConnect).not.toHaveBeenCalled();
  });
});

describe("ConnectStoreForm", () => {
  it("shows its texts and the token field's wording", async () => {
    const user = userEvent.setup({ delay: null });
    render(<ConnectStoreForm onBack={() => {}} onConnect={() => {}} errorMsg={null} prefilledShop={null} />);
    expect(screen.getByRole("heading").textContent).toBe("Connect your store");
    expect(screen.getByText(/We'll open your browser/).textContent).toBe(
      "We'll open your browser so Shopify can confirm the install. Tokens are stored in your OS keychain — never in plain text.",
    );
    expect(screen.getByPlaceholderText("my-store-prefix")).toBeTruthy();
    expect(screen.getByText(".myshopify.com")).toBeTruthy();
    const toggle = screen.getByTestId("toggle-token");
    const submit = screen.getByTestId("connect-submit");
    expect(toggle.textContent).toBe("Advanced: paste Admin API token instead");
    expect(submit.textContent).toBe(" Connect via Quillnest");
    await user.click(toggle);
    expect(toggle.textContent).toBe("Hide paste Admin API token instead");
    const token = screen.getByPlaceholderText("shpat_" + "x".repeat(32));
    // Named for assistive tech only: the form shows no label over the field.
    expect(screen.getByLabelText("Admin API access token")).toBe(token);
    expect(screen.getByTestId("connect-form").textContent).not.toContain("Admin API access token");
    await user.type(token, "shpat_abc");
    expect(submit.textContent).toBe(" Connect with token");
    await user.click(toggle);
    expect(submit.textContent).toBe(" Connect via Quillnest");
    await user.click(toggle);
    expect((screen.getByPlaceholderText("shpat_" + "x".repeat(32)) as HTMLInputElement).value).toBe("shpat_abc");
  });

  it("re-authentication opens with the address and the token field, and the form's own error wins", async () => {
    const user = userEvent.setup({ delay: null });
    render(<ConnectStoreForm onBack={() => {}} onConnect={() => {}} errorMsg="Invalid Admin API access token. Please check your token." prefilledShop="shop.example.com" />);
    expect(screen.getByRole("heading").textContent).toBe("Reauthenticate store");
    expect((screen.getByPlaceholderText("my-store-prefix") as HTMLInputElement).value).toBe("shop.example.com");
    expect(screen.getByPlaceholderText("shpat_" + "x".repeat(32))).toBeTruthy();
    expect(screen.getByText("Connection failed")).toBeTruthy();
    expect(screen.getByText("Invalid Admin API access token. Please check your token.")).toBeTruthy();
    await user.clear(screen.getByPlaceholderText("my-store-prefix"));
    await user.click(screen.getByTestId("connect-submit"));
    expect(screen.getByText("Enter your store domain.")).toBeTruthy();
  });
});

describe("StorePicker", () => {
  it("lists the stores and removes one only after the confirmation", async () => {
    const user = userEvent.setup({ delay: null });
    const onRemove = vi.fn();
    const onSelect = vi.fn();
    const stores = [record("alpha.myshopify.com", { name: "Alpha", primaryDomain: "alpha.example" }), record("beta.myshopify.com", { name: "Beta", plan: "Shopify Plus" })];
    render(<StorePicker stores={stores} lastOpenedId="beta.myshopify.com" onSelectStore={onSelect} onAddNewStore={() => {}} onRemoveStore={onRemove} />);
    expect(screen.getByRole("heading").textContent).toBe("Open a store");
    expect(screen.getByText("2 connected")).toBeTruthy();
    expect(screen.getByText("alpha.example")).toBeTruthy();
    expect(screen.getByText("Last opened").closest("[data-testid=picker-store]")?.getAttribute("data-store-id")).toBe("beta.myshopify.com");
    expect(screen.getByText("Credentials are encrypted on this device")).toBeTruthy();

    await user.click(screen.getAllByTitle("Remove store")[0]);
    expect(onSelect).not.toHaveBeenCalled();
    const dialog = await screen.findByRole("alertdialog");
    expect(screen.getByText("Remove this store?")).toBeTruthy();
    expect(dialog.textContent).toContain(
      "Alpha (alpha.example) will be disconnected from this device. Its Admin API token will be deleted from your OS keychain. You can reconnect it later with the same credentials.",
    );
    expect(document.activeElement?.textContent).toBe("Cancel");
    await user.click(screen.getByText("Cancel"));
    expect(onRemove).not.toHaveBeenCalled();
    await user.click(screen.getAllByTitle("Remove store")[0]);
    await user.click(await screen.findByText("Remove"));
    expect(onRemove).toHaveBeenCalledWith("alpha.myshopify.com");
  });

  it("says so when no store is saved", () => {
    render(<StorePicker stores={[]} onSelectStore={() => {}} onAddNewStore={() => {}} onRemoveStore={() => {}} />);
    expect(screen.getByText("No stores connected yet.")).toBeTruthy();
    expect(screen.getByText("Connect a new store")).toBeTruthy();
  });
});

describe("VerifyingStore", () => {
  const states = () => screen.getAllByTestId("verify-step").map((r) => r.dataset.state);

  it("walks the four steps on its timers and hands the profile on 900 ms after the answer", async () => {
    vi.useFakeTimers();
    fake.hold("verify_store");
    const onSuccess = vi.fn();
    const onFailure = vi.fn();
    render(<VerifyingStore domain="alpha.myshopify.com" token="t" onSuccess={onSuccess} onFailure={onFailure} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getAllByTestId("verify-step").map((r) => r.textContent)).toEqual([
      "Reached Admin API",
      "Validated access scopes",
      "Loading store profile…",
      "Counting catalog",
    ]);
    expect(screen.getByText("Verifying credentials…")).toBeTruthy();
    expect(screen.getByText(/Authenticating with/).textContent).toBe("Authenticating with alpha.myshopify.com");
    expect(states()).toEqual(["loading", "pending", "pending", "pending"]);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(states()).toEqual(["done", "loading", "pending", "pending"]);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(states()).toEqual(["done", "done", "loading", "pending"]);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(fake.count("verify_store")).toBe(1);
    const profile = shop("alpha.myshopify.com", { token: "t" });
    fake.release("verify_store", profile);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(states()).toEqual(["done", "done", "done", "loading"]);
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(onSuccess).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(onSuccess).toHaveBeenCalledWith(profile);
    expect(onFailure).not.toHaveBeenCalled();
  });

  it("reports a failure (also of saving the profile) and ignores an abandoned run", async () => {
    vi.useFakeTimers();
    fake.on("verify_store", () => shop("alpha.myshopify.com"));
    const onFailure = vi.fn();
    render(<VerifyingStore domain="alpha.myshopify.com" token="t" onSuccess={() => Promise.reject("No keyring is available")} onFailure={onFailure} />);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(onFailure).toHaveBeenCalledWith("No keyring is available");

    cleanup();
    fake.hold("verify_store");
    const late = vi.fn();
    const view = render(<VerifyingStore domain="beta.myshopify.com" token="t" onSuccess={late} onFailure={late} />);
    await act(() => vi.advanceTimersByTimeAsync(1300));
    view.unmount();
    fake.release("verify_store", "Network error", true);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(late).not.toHaveBeenCalled();
  });
});

