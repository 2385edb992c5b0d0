import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { forgetOpenStores } from "../shell/store";
import { forgetPermission } from "../shell/notify";
import { FakeShell, shop } from "../test/fakeShell";
import { createStoreController } from "../stores/storeController";
import { createQueryClient, queryDefaults } from "./queryClient";
import { App } from "./App";
import { preloadPages } from "./routes";

vi.setConfig({ testTimeout: 30_000 });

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

async function open(path: string) {
  // The pages load on first use: have their code in before rendering.
  await preloadPages();
  window.history.replaceState(null, "", path);
  const controller = createStoreController({ systemDark: false });
  render(<App controller={controller} />);
  await act(() => new Promise((r) => setTimeout(r, 50)));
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

  it("the query cache keeps reads fresh for 5 minutes and retries once after 1 s", () => {
    const d = createQueryClient().getDefaultOptions().queries!;
    expect([d.staleTime, d.retry, d.retryDelay, d.refetchOnWindowFocus]).toEqual([300_000, 1, 1_000, false]);
    expect(queryDefaults.staleTime).toBe(300_000);
  });
});
