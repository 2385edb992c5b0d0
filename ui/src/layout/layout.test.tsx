import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { createQueryClient } from "../app/queryClient";
import { StoreProvider, type StoreRecord } from "../stores";
import type { StoreController } from "../stores/storeController";
import { FakeShell, shop } from "../test/fakeShell";
import { TooltipProvider } from "../components/ui";
import { formatLastSync } from "./formatLastSync";
import { StatusBar } from "./StatusBar";
import { ManageStoresDialog } from "./ManageStoresDialog";
import { AppSidebar, type AppSidebarProps } from "./AppSidebar";
import { StoreSwitcher } from "./StoreSwitcher";

const record = (domain: string, extra: Partial<StoreRecord> = {}): StoreRecord => ({
  ...shop(domain, { token: "t" }),
  initials: "AB",
  grad: ["red", "blue"],
  ...extra,
});

function stubController(state: Record<string, unknown>): StoreController {
  return {
    getState: () => state,
    subscribe: () => () => {},
    start: async () => {},
    stop: () => {},
  } as unknown as StoreController;
}

function withProviders(children: ReactNode, state: Record<string, unknown> = {}) {
  const client = createQueryClient();
  return (
    <QueryClientProvider client={client}>
      <StoreProvider controller={stubController({ lastSyncedTime: null, refreshCurrentStore: async () => true, ...state })}>
        <TooltipProvider>{children}</TooltipProvider>
      </StoreProvider>
    </QueryClientProvider>
  );
}

let fake: FakeShell;
beforeEach(() => {
  fake = new FakeShell().install();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("formatLastSync", () => {
  const now = 1_000_000_000;
  it.each([
    [9, "just now"],
    [10, "10s ago"],
    [59, "59s ago"],
    [60, "1m ago"],
    [119, "1m ago"],
    [120, "2m ago"],
    [3 * 3600, "180m ago"],
    [-30, "just now"],
  ])("%i s → %s", (s, text) => expect(formatLastSync(now - s * 1000, now)).toBe(text));
});

describe("StatusBar", () => {
  it("shows the counts, the plan, the API version and the scopes", async () => {
    const user = userEvent.setup({ delay: null });
    fake.on("get_access_scopes", () => ["read_products", "write_products", "read_metaobjects"]);
    render(withProviders(<StatusBar currentStore={record("a.myshopify.com", { variants: "", plan: "Basic" })} />));
    const bar = screen.getByTestId("status-bar");
    expect(bar.textContent).toContain("1,204 products");
    expect(bar.textContent).toContain("— variants");
    expect(bar.textContent).toContain(" Plan: Basic");
    expect(bar.textContent).toContain("Admin API 2026-04");
    expect(screen.getByTitle("Refresh store data").textContent).toBe("Connected·just now");
    expect(screen.getByTestId("scopes-count").textContent).toBe("…");
    expect(await screen.findByText("3")).toBeTruthy();
    await user.click(screen.getByTitle("Click to view OAuth scopes for this token"));
    expect(await screen.findByText("Token scopes")).toBeTruthy();
    expect(screen.getByText("3 total")).toBeTruthy();
    const chips = screen.getAllByTestId("scope-chip");
    expect(chips.map((c) => c.textContent)).toEqual(["read_products", "write_products", "read_metaobjects"]);
    expect(chips[1].className).toContain("amber");
    expect(chips[0].className).not.toContain("amber");
    expect(
      screen.getByText(
        "Read-only scopes are neutral; write scopes are amber. To change scopes, regenerate the token in Shopify admin and reauthenticate this store.",
      ),
    ).toBeTruthy();
  });

  // Laid out by the window (see the window scenarios); here, what the layout rests on.
  it("names the store where the sidebar is hidden; its entries give way from the right, the connection never", () => {
    render(withProviders(<StatusBar currentStore={record("a.myshopify.com", { name: "Alpha Goods" })} />));
    const name = screen.getByTestId("status-store");
    expect(name.textContent).toBe("Alpha Goods");
    expect(name.className.split(" ")).toEqual(expect.arrayContaining(["md:hidden", "truncate", "min-w-0"]));
    const fitted = screen.getByTestId("status-fitted");
    expect(fitted.className.split(" ")).toEqual(expect.arrayContaining(["flex-wrap", "overflow-hidden", "h-7", "min-w-0"]));
    // In the order they give way from: the last one first.
    expect([...fitted.children].map((e) => e.textContent?.trim())).toEqual([
      "", "1,204 products", "3,310 variants", "USD", "Plan: Basic", "Scopes:…", "Admin API 2026-04",
    ]);
    const connection = screen.getByTestId("refresh-button");
    expect(fitted.contains(connection)).toBe(false);
    expect(connection.className).toContain("shrink-0");
  });

  it.each([
    ["1", "1", "1 product", "1 variant"],
    ["12,500", "1,000", "12,500 products", "1,000 variants"],
  ])("says %s products and %s variants in the number they are", (products, variants, p, v) => {
    render(withProviders(<StatusBar currentStore={record("a.myshopify.com", { products, variants })} />));
    const fitted = [...screen.getByTestId("status-fitted").children].map((e) => e.textContent?.trim());
    expect(fitted.slice(1, 3)).toEqual([p, v]);
  });

  it("shows ? without a token, and an empty list's warning", async () => {
    const user = userEvent.setup({ delay: null });
    render(withProviders(<StatusBar currentStore={record("a.myshopify.com", { token: "" })} />));
    expect(screen.getByTestId("scopes-count").textContent).toBe("?");
    expect(fake.count("get_access_scopes")).toBe(0);
    cleanup();
    fake.on("get_access_scopes", () => []);
    render(withProviders(<StatusBar currentStore={record("b.myshopify.com")} />));
    await screen.findByText("0");
    await user.click(screen.getByTitle("Click to view OAuth scopes for this token"));
    expect(await screen.findByText("No scopes returned — token may be invalid.")).toBeTruthy();
  });

  it("ages the last-sync label every 10 s and shows syncing while refreshing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const start = Date.now();
    let finish!: () => void;
    const refresh = vi.fn(() => new Promise<boolean>((r) => (finish = () => r(true))));
    render(withProviders(<StatusBar currentStore={record("a.myshopify.com", { token: "" })} />, { lastSyncedTime: start, refreshCurrentStore: refresh }));
    const label = screen.getByTestId("last-sync");
    expect(label.textContent).toBe("just now");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(label.textContent).toBe("10s ago");
    await act(() => vi.advanceTimersByTimeAsync(50_000));
    expect(label.textContent).toBe("1m ago");
    await act(async () => screen.getByTitle("Refresh store data").click());
    expect(screen.getByTestId("last-sync").textContent).toBe("syncing…");
    expect((screen.getByTitle("Refresh store data") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    expect(screen.getByTestId("last-sync").textContent).toBe("1m ago");
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});

describe("ManageStoresDialog", () => {
  it("lists the stores with their actions and removes without closing", async () => {
    const user = userEvent.setup({ delay: null });
    const calls: string[] = [];
    const a = record("a.myshopify.com", { name: "Alpha", primaryDomain: "alpha.example" });
    const b = record("b.myshopify.com", { name: "Beta" });
    const props = {
      currentStore: a,
      onClose: () => calls.push("close"),
      onSwitchStore: (id: string) => calls.push(`switch ${id}`),
      onRemoveStore: (id: string) => calls.push(`remove ${id}`),
      onConnectStore: () => calls.push("connect"),
      onReauthStore: (id: string) => calls.push(`reauth ${id}`),
    };
    const view = render(<ManageStoresDialog stores={[a]} {...props} />);
    expect(screen.getByText("Manage stores")).toBeTruthy();
    expect(screen.getByText("Connect, switch, and remove Shopify stores. Credentials live securely on this device.")).toBeTruthy();
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("1 stores connected");
    const active = within(dialog).getAllByText("Active").find((e) => e.tagName === "BUTTON") as HTMLButtonElement;
    expect(active.disabled).toBe(true);

    view.rerender(<ManageStoresDialog stores={[a, b]} {...props} />);
    await user.click(screen.getByText("Switch"));
    expect(calls).toEqual(["switch b.myshopify.com", "close"]);
    calls.length = 0;
    await user.click(screen.getByTitle("More actions for Beta"));
    await user.click(await screen.findByText("Remove"));
    expect(calls).toEqual(["remove b.myshopify.com"]);
    calls.length = 0;
    await user.click(screen.getByText("Connect a store"));
    expect(calls).toEqual(["connect", "close"]);
  });
});

describe("AppSidebar", () => {
  it("collapses with Ctrl+B into icons with a single theme button", async () => {
    const user = userEvent.setup({ delay: null });
    const theme = vi.fn();
    const nav = vi.fn();
    const a = record("a.myshopify.com", { name: "Alpha" });
    render(
      withProviders(
        <AppSidebar
          active="export"
          dark={true}
          currentStore={a}
          stores={[a]}
          switcherOpen={false}
          onToggleSwitcher={() => {}}
          onSwitchStore={() => {}}
          onManageStores={() => {}}
          onConnectStore={() => {}}
          onToggleTheme={theme}
          onChangeActiveTab={nav}
        />,
      ),
    );
    expect(screen.getByTestId("nav-export").dataset.active).toBe("true");
    expect(screen.getAllByRole("button").map((b) => b.textContent).filter(Boolean)).toEqual([
      "ABAlphaa.myshopify.com",
      "Dashboard",
      "Export",
      "Import",
      "Collections",
      "Translations",
      "History",
      "Collapse",
      "Settings",
    ]);
    await user.click(screen.getByText("Light"));
    expect(theme).toHaveBeenLastCalledWith(false);
    await user.click(screen.getByText("History"));
    expect(nav).toHaveBeenLastCalledWith("history");

    await user.keyboard("{Control>}b{/Control}");
    expect(screen.getByTestId("sidebar").dataset.state).toBe("collapsed");
    expect(screen.queryByText("Alpha")).toBeNull();
    const toggle = screen.getByTitle("Switch to light");
    await user.click(toggle);
    expect(theme).toHaveBeenLastCalledWith(false);
    await user.click(screen.getByTestId("sidebar-collapse"));
    expect(screen.getByTestId("sidebar").dataset.state).toBe("expanded");
  });
});

describe("StoreSwitcher", () => {
  const a = record("a.myshopify.com", { name: "Alpha" });
  const b = record("b.myshopify.com", { name: "Beta", plan: "Shopify Plus", products: "12" });

  // The menu's open state held the way the store context holds it.
  function Harness({ calls }: { calls: string[] }) {
    const [open, setOpen] = useState(false);
    return (
      <StoreSwitcher
        currentStore={a}
        stores={[a, b]}
        open={open}
        onToggle={() => (calls.push("toggle"), setOpen((o) => !o))}
        onSwitchStore={(id) => calls.push(`switch ${id}`)}
        onManageStores={() => calls.push("manage")}
        onConnectStore={() => calls.push("connect")}
      />
    );
  }

  it("lists the saved stores; each entry acts, then closes the menu; the current store only closes it", async () => {
    const user = userEvent.setup({ delay: null });
    const calls: string[] = [];
    render(<Harness calls={calls} />);
    const open = async () => {
      await user.click(screen.getByTestId("store-switcher"));
      return screen.findByRole("menu");
    };
    const menu = await open();
    expect(within(menu).getByText("Your stores")).toBeTruthy();
    const rows = within(menu).getAllByTestId("switcher-store");
    expect(rows.map((r) => r.textContent)).toEqual(["ABAlphaBasic · 1,204 products", "ABBetaShopify Plus · 12 products"]);
    expect(rows.map((r) => r.querySelector(".lucide-check") !== null)).toEqual([true, false]);
    expect(calls).toEqual(["toggle"]);

    const cases: [string, string[]][] = [
      ["Alpha", ["toggle"]],
      ["Beta", ["switch b.myshopify.com", "toggle"]],
      ["Manage stores…", ["manage", "toggle"]],
      ["Connect a store", ["connect", "toggle"]],
    ];
    for (const [entry, want] of cases) {
      if (!screen.queryByRole("menu")) await open();
      calls.length = 0;
      await user.click(within(screen.getByRole("menu")).getByText(entry));
      expect([entry, calls]).toEqual([entry, want]);
      expect(screen.queryByRole("menu")).toBeNull();
    }
    await open();
    calls.length = 0;
    await user.keyboard("{Escape}");
    expect(calls).toEqual(["toggle"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("AppSidebar on a narrow window", () => {
  const a = record("a.myshopify.com", { name: "Alpha" });
  const props: AppSidebarProps = {
    active: "dashboard", dark: false, currentStore: a, stores: [a], switcherOpen: false, onToggleSwitcher: () => {},
    onSwitchStore: () => {}, onManageStores: () => {}, onConnectStore: () => {}, onToggleTheme: () => {}, onChangeActiveTab: () => {},
  };

  beforeEach(() => {
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query: string) =>
        ({ matches: query === "(max-width: 767px)", media: query, addEventListener: () => {}, removeEventListener: () => {} }) as unknown as MediaQueryList,
    );
  });

  it("is not shown in place; Ctrl+B opens it as an overlay, which closes beside it, on Escape and on Collapse", async () => {
    const user = userEvent.setup({ delay: null });
    render(withProviders(<AppSidebar {...props} />));
    expect(screen.queryByTestId("sidebar")).toBeNull();
    expect(screen.queryByTestId("sidebar-overlay")).toBeNull();

    const closers: [string, () => Promise<void>][] = [
      ["Ctrl+B again", () => user.keyboard("{Control>}b{/Control}")],
      ["a click beside it", () => user.click(screen.getByTestId("sidebar-overlay").firstElementChild!)],
      ["Escape", () => user.keyboard("{Escape}")],
      ["its Collapse item", () => user.click(screen.getByTestId("sidebar-collapse"))],
    ];
    for (const [how, close] of closers) {
      await user.keyboard("{Control>}b{/Control}");
      const overlay = screen.getByTestId("sidebar-overlay");
      expect(within(overlay).getByText("Alpha")).toBeTruthy();
      expect(within(overlay).getByText("History")).toBeTruthy();
      await close();
      expect([how, screen.queryByTestId("sidebar-overlay")]).toEqual([how, null]);
    }
  });
});
