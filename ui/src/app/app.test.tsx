import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { forgetOpenStores } from "../shell/store";
import { forgetPermission } from "../shell/notify";
import { FakeShell, op, shop } from "../test/fakeShell";
import { createStoreController } from "../stores/storeController";
import { createQueryClient, queryDefaults } from "./queryClient";
import { App } from "./App";
import { preloadPages } from "./routes";

let fake: FakeShell;
beforeEach(() => {
  forgetOpenStores();
  forgetPermission();
  fake = new FakeShell().install();
  fake.on("verify_store", (a) => shop(a.domain as string, { token: a.token as string }));
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  document.documentElement.classList.remove("dark");
  vi.restoreAllMocks();
});

function saveStores(...domains: string[]) {
  fake.file.set("stores", domains.map((d) => ({ ...shop(d, { name: d.split(".")[0] }), token: undefined, initials: "A", grad: ["red", "blue"] })));
  fake.file.set("currentStoreId", domains[0]);
  for (const d of domains) fake.tokens[d] = `tok-${d}`;
}

async function open(path: string) {
  // The pages load on first use: have their code in before rendering.
  await preloadPages();
  window.history.replaceState(null, "", path);
  const controller = createStoreController({ systemDark: false });
  render(<App controller={controller} />);
  // Opened once the saved stores are in and the first screen is drawn.
  await waitFor(() => expect(screen.queryByTestId("loading-screen")).toBeNull());
  return controller;
}

describe("routes and guards", () => {
  it("a page without a store goes to the sign-in screen", async () => {
    await open("/export");
    expect(window.location.pathname).toBe("/auth");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Connect your store");
  });

  it("the sign-in screen with a store goes to the dashboard, inside the frame with the accent and dark class", async () => {
    fake.file.set("stores", [{ ...shop("a.myshopify.com"), token: undefined, initials: "A", grad: ["red", "blue"] }]);
    fake.file.set("currentStoreId", "a.myshopify.com");
    fake.file.set("theme", "dark");
    fake.file.set("accent", "teal");
    fake.tokens["a.myshopify.com"] = "t";
    await open("/auth");
    expect(window.location.pathname).toBe("/dashboard");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    const frame = screen.getByTestId("frame");
    expect(frame.style.getPropertyValue("--primary")).toBe("oklch(0.68 0.18 295)");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Dashboard");
  });

  it("the accent stays on the frame: a dialog opened from it sits under no accented element", async () => {
    const user = userEvent.setup({ delay: null });
    saveStores("a.myshopify.com");
    fake.file.set("accent", "rose");
    await open("/dashboard");
    expect(screen.getByTestId("frame").style.getPropertyValue("--primary")).toBe("oklch(0.58 0.22 15)");
    await user.click(screen.getByTestId("store-switcher"));
    await user.click(await screen.findByText("Manage stores…"));
    const accented: string[] = [];
    for (let e: HTMLElement | null = await screen.findByTestId("manage-stores"); e; e = e.parentElement)
      if (e.style.getPropertyValue("--primary") !== "") accented.push(e.tagName);
    expect(accented).toEqual([]);
  });

  it("the query cache keeps reads fresh for 5 minutes and retries once after 1 s", () => {
    const d = createQueryClient().getDefaultOptions().queries!;
    expect([d.staleTime, d.retry, d.retryDelay, d.refetchOnWindowFocus]).toEqual([300_000, 1, 1_000, false]);
    expect(queryDefaults.staleTime).toBe(300_000);
  });
});

describe("the store screens from the frame", () => {
  const A = "alpha.myshopify.com";
  const B = "beta.myshopify.com";
  const connectForm = () => ({
    heading: screen.getByRole("heading", { level: 1 }).textContent,
    domain: (screen.getByPlaceholderText("my-store-prefix") as HTMLInputElement).value,
    token: screen.queryByPlaceholderText(/^shpat_x+$/) !== null,
    alert: screen.queryByTestId("connect-error")?.textContent ?? null,
  });

  it("a re-authentication left through Your stores and a switch gives an empty connect form, without the old alert", async () => {
    const user = userEvent.setup({ delay: null });
    saveStores(A, B);
    const controller = await open("/dashboard");
    await user.click(screen.getByTestId("store-switcher"));
    await user.click(await screen.findByText("Manage stores…"));
    const row = within(await screen.findByTestId("manage-stores")).getAllByTestId("manage-store-row")[0];
    await user.click(within(row).getByTitle(/^More actions for /));
    await user.click(await screen.findByText("Reauthenticate"));
    expect(window.location.pathname).toBe("/auth");
    expect(connectForm()).toEqual({ heading: "Reauthenticate store", domain: A, token: true, alert: null });
    // A failed attempt leaves its text on the form.
    act(() => controller.handleAuthFailure("Invalid Admin API access token. Please check your token."));
    expect(connectForm().alert).toContain("Invalid Admin API access token.");

    await user.click(screen.getByText("Your stores"));
    await user.click(screen.getByText("beta"));
    await screen.findByTestId("frame");
    await user.click(screen.getByTestId("store-switcher"));
    await user.click(await screen.findByText("Connect a store"));
    expect(connectForm()).toEqual({ heading: "Connect your store", domain: "", token: false, alert: null });
  });

  it("Manage stores gives the focus back to the store switcher, and names each row's menu by its store", async () => {
    const user = userEvent.setup({ delay: null });
    saveStores(A, B);
    await open("/dashboard");
    const switcher = screen.getByTestId("store-switcher");
    const closers = [() => user.keyboard("{Escape}"), (dialog: HTMLElement) => user.click(within(dialog).getByText("Close"))];
    for (const close of closers) {
      await user.click(switcher);
      await user.click(await screen.findByText("Manage stores…"));
      const dialog = await screen.findByTestId("manage-stores");
      const names = within(dialog)
        .getAllByTestId("manage-store-row")
        .map((r) => within(r).getByRole("button", { name: /^More actions/ }).getAttribute("aria-label"));
      expect(names).toEqual(["More actions for Test Store", "More actions for beta"]);
      await close(dialog);
      await waitFor(() => expect(screen.queryByTestId("manage-stores")).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(switcher));
    }
  });

  it("a switch with operations listed shows none of them under the new store", async () => {
    const user = userEvent.setup({ delay: null });
    saveStores(A, B);
    fake.on("get_bulk_operations", (a) => (a.domain === A ? [op(1, "Completed", { resultUrl: "https://f/1" })] : []));
    await open("/dashboard");
    expect(screen.getAllByTestId("recent-job")).toHaveLength(1);
    fake.hold("get_bulk_operations");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await user.click(screen.getByTestId("store-switcher"));
    await user.click(within(await screen.findByRole("menu")).getByText("beta"));
    expect(screen.getByTestId("store-switcher").textContent).toContain("beta");
    expect(screen.queryAllByTestId("recent-job")).toEqual([]);
    await act(async () => fake.release("get_bulk_operations", "Network error connecting to shop: timed out", true));
    expect(screen.queryAllByTestId("recent-job")).toEqual([]);
  });

  it("a settings write that fails is said above the page, until it is dismissed", async () => {
    const user = userEvent.setup({ delay: null });
    saveStores(A);
    await open("/dashboard");
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.on("plugin:store|save", () => {
      throw "Read-only file system";
    });
    await user.click(screen.queryByTestId("theme-toggle") ?? screen.getByRole("radio", { name: "Dark" }));
    expect((await screen.findByTestId("save-failure")).textContent).toBe(
      "The theme setting could not be saved: Read-only file system. This window keeps it, and the next setting that saves writes it too.Dismiss",
    );
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByTestId("save-failure")).toBeNull();
  });
});
