// What the page tests share: the browser APIs jsdom lacks,
// cleanup after each case, the open store and a page rendered at its route
// beside a history page to navigate to.
import { afterEach, beforeAll, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter, Route, Routes } from "react-router";
import type { ReactElement } from "react";
import { TooltipProvider } from "../components/ui";
import { KeptChoicesProvider } from "../lib/keptChoices";
import type { ShopInfo } from "../generated/commands";
import { shop } from "./fakeShell";

// Call once at the top of a test file.
export function setUpPageTests() {
  beforeAll(() => {
    // What the popovers, selects and lists use of the browser.
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    Element.prototype.scrollIntoView ??= function () {};
    Element.prototype.hasPointerCapture ??= () => false;
    Element.prototype.releasePointerCapture ??= () => {};
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });
}

// The store a page test has open.
export function pageStore(extra: Partial<ShopInfo> = {}) {
  return { ...shop("test-store.myshopify.com", { token: "shpat_x", ...extra }), initials: "TS", grad: ["a", "b"] as [string, string] };
}

export function renderAt(path: string, page: ReactElement, history: ReactElement = <h1>History</h1>) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <TooltipProvider>
        <KeptChoicesProvider>
          <MemoryRouter initialEntries={[path]}>
            <Routes>
              <Route path={path} element={page} />
              <Route path="/history" element={history} />
            </Routes>
          </MemoryRouter>
        </KeptChoicesProvider>
      </TooltipProvider>
    </QueryClientProvider>,
  );
}
