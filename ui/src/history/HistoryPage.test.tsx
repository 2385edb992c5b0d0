import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { TooltipProvider } from "../components/ui";
import { forgetPermission } from "../shell/notify";
import { FakeShell, op, shop } from "../test/fakeShell";
import { toBulkJob, type BulkJob } from "../stores/watch";
import { rememberLineSources } from "../importing";
import HistoryPage from "./HistoryPage";
import { Dashboard } from "../dashboard/DashboardPage";

const ctx = {
  currentStore: { ...shop("test-store.myshopify.com", { token: "shpat_x", description: "Fine goods" }), initials: "TS", grad: ["a", "b"] },
  jobs: [] as BulkJob[],
  importErrorCounts: {} as Record<string, number>,
  pendingImports: [],
  phaseNotices: [],
  fetchBulkOperations: vi.fn(async () => {}),
};
vi.mock("../stores", () => ({ useStore: () => ctx }));

let shell: FakeShell;
beforeEach(() => {
  forgetPermission();
  shell = new FakeShell().install();
  ctx.jobs = [];
  ctx.importErrorCounts = {};
  ctx.fetchBulkOperations.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

const page = () =>
  render(
    <MemoryRouter>
      <TooltipProvider>
        <HistoryPage />
      </TooltipProvider>
    </MemoryRouter>,
  );
const job = (n: number, status: string, extra: Parameters<typeof op>[2] = {}) => toBulkJob(op(n, status, extra));

describe("HistoryPage", () => {
  it("shows the empty state before any job is listed", () => {
    page();
    expect(screen.getByText("Transfer History")).toBeTruthy();
    expect(screen.getByText("No transfer history found")).toBeTruthy();
    expect(screen.getByText("Perform export or import actions to build history.")).toBeTruthy();
  });

  it("marks problem rows and offers each action where it belongs", () => {
    ctx.jobs = [
      job(5, "Running", { meta: { kind: "products_export" } }),
      job(4, "Completed", { resultUrl: "https://f/4.jsonl", meta: { kind: "products_export" } }),
      job(3, "Completed", { type: "Import", resultUrl: "https://f/3.jsonl", meta: { kind: "products_import", label: "Products import · 1/2 · create" } }),
      job(2, "Failed"),
      job(1, "PAUSED"),
    ];
    ctx.importErrorCounts = { [ctx.jobs[2].id]: 1 };
    page();
    const rows = screen.getAllByTestId("history-row");
    expect(rows.map((r) => r.dataset.problem)).toEqual(["false", "false", "true", "true", "false"]);
    const has = (r: HTMLElement, id: string) => within(r).queryAllByTestId(id).length > 0;
    expect(rows.map((r) => [has(r, "job-cancel"), has(r, "job-inspect"), has(r, "job-download")])).toEqual([
      [true, false, false],
      [false, false, true],
      [false, true, true],
      [false, false, false],
      [false, false, false],
    ]);
    expect(within(rows[2]).getByTestId("error-badge").textContent).toBe("1 error");
    expect(within(rows[2]).getByTestId("job-label").textContent).toBe("Products import · 1/2 · create");
    expect(within(rows[0]).getByTestId("job-label").textContent).toBe("Products export");
    // Every action is named with its job, so the rows' buttons are told apart without their rows.
    const names = rows.flatMap((r) => within(r).queryAllByRole("button").map((b) => b.getAttribute("aria-label")));
    expect(names).toEqual([
      "Cancel bulk operation: Products export (Bulk Operation #5)",
      "Download as CSV: Products export (Bulk Operation #4)",
      "Inspect per-line errors: Products import · 1/2 · create (Bulk Operation #3)",
      "Download result JSONL: Products import · 1/2 · create (Bulk Operation #3)",
    ]);
    expect(within(rows[3]).getByText("Bulk Operation #2")).toBeTruthy();
  });

  it("cancels without asking, refreshes, then notifies; a refusal is shown on the page", async () => {
    ctx.jobs = [job(7, "Running")];
    shell.on("cancel_bulk_operation", () => op(7, "Cancelled"));
    page();
    fireEvent.click(screen.getByTestId("job-cancel"));
    await waitFor(() => expect(shell.notifications).toEqual([{ title: "Cancel requested", body: "Bulk op #7" }]));
    expect(shell.calls.find(([c]) => c === "cancel_bulk_operation")?.[1]).toEqual({
      domain: "test-store.myshopify.com", token: "shpat_x", opId: "gid://shopify/BulkOperation/7",
    });
    expect(ctx.fetchBulkOperations).toHaveBeenCalledTimes(1);

    shell.on("cancel_bulk_operation", () => {
      throw "A bulk operation cannot be canceled when it is completed";
    });
    fireEvent.click(screen.getByTestId("job-cancel"));
    await waitFor(() => expect(shell.notifications[1]).toEqual({ title: "Cancel failed", body: "A bulk operation cannot be canceled when it is completed" }));
    expect(screen.getByTestId("cancel-error").textContent).toContain("A bulk operation cannot be canceled when it is completed");
    expect(ctx.fetchBulkOperations).toHaveBeenCalledTimes(1);
  });

  it("downloads an export as CSV and an import's result unchanged; a cancelled save does nothing", async () => {
    ctx.jobs = [
      job(4, "Completed", { resultUrl: "https://f/4.jsonl" }),
      job(3, "Completed", { type: "Import", resultUrl: "https://f/3.jsonl" }),
    ];
    const saves: unknown[] = [];
    let answer: string | null = null;
    shell.on("plugin:dialog|save", (a) => (saves.push(a), answer));
    shell.on("download_bulk_csv", () => 8).on("download_bulk_result", () => 120);
    page();
    const [exp, imp] = screen.getAllByTestId("job-download");
    fireEvent.click(exp);
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toEqual({ defaultPath: "Bulk Operation #4.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
    await waitFor(() => expect(exp.hasAttribute("disabled")).toBe(false));
    expect(shell.count("download_bulk_csv")).toBe(0);
    expect(exp.getAttribute("aria-label")).toBe("Download as CSV: Bulk Operation #4");

    answer = "/tmp/out.csv";
    fireEvent.click(exp);
    await waitFor(() => expect(shell.count("download_bulk_csv")).toBe(1));
    expect(shell.calls.find(([c]) => c === "download_bulk_csv")?.[1]).toEqual({
      url: "https://f/4.jsonl", destPath: "/tmp/out.csv", opId: "gid://shopify/BulkOperation/4",
      domain: "test-store.myshopify.com", token: "shpat_x", storeId: "test-store.myshopify.com",
    });

    answer = "/tmp/out.jsonl";
    fireEvent.click(imp);
    await waitFor(() => expect(shell.count("download_bulk_result")).toBe(1));
    expect(shell.calls.find(([c]) => c === "download_bulk_result")?.[1]).toEqual({ url: "https://f/3.jsonl", destPath: "/tmp/out.jsonl" });

    shell.on("download_bulk_csv", () => {
      throw "Could not parse export column metadata from the bulk operation.";
    });
    fireEvent.click(exp);
    await waitFor(() =>
      expect(exp.getAttribute("aria-label")).toBe(
        "Download as CSV: Bulk Operation #4 — the last attempt failed: Could not parse export column metadata from the bulk operation.",
      ),
    );
  });

  it("gives the focus back to the button that opened a dialog when Escape closes it", async () => {
    ctx.jobs = [
      job(8, "Completed", { resultUrl: "https://f/8.jsonl", meta: { kind: "translations_export", resourceType: "PRODUCT", targetLocale: "de" } }),
      job(3, "Completed", { type: "Import", resultUrl: "https://f/3.jsonl" }),
    ];
    shell.hold("prepare_translations_download").hold("inspect_bulk_result");
    page();
    for (const opener of [screen.getAllByTestId("job-download")[0], screen.getByTestId("job-inspect")]) {
      opener.focus();
      fireEvent.click(opener);
      const dialog = await screen.findByRole("dialog");
      await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(opener));
    }
  });

  it("inspects an import: tiles, the error table and its footer", async () => {
    ctx.jobs = [job(3, "Completed", { type: "Import", resultUrl: "https://f/3.jsonl" })];
    const firstErrors = Array.from({ length: 25 }, (_, i) => ({ line: i + 2, targetId: i ? "gid://shopify/Product/9" : "", message: `bad ${i}` }));
    shell.hold("inspect_bulk_result");
    page();
    fireEvent.click(screen.getByTestId("job-inspect"));
    const dialog = await screen.findByTestId("inspect-dialog");
    expect(within(dialog).getByText("Inspect import result")).toBeTruthy();
    expect(dialog.textContent).toContain("Streaming result…");
    await act(async () => shell.release("inspect_bulk_result", { totalLines: 60, successCount: 19, errorCount: 40, unparseableCount: 1, firstErrors }));
    expect(dialog.textContent).toContain("1 unparseable line — Shopify emitted JSON we couldn't decode.");
    expect(dialog.textContent).toContain("showing first 25 of 40 errors");
    expect(dialog.textContent).not.toContain("Every line applied cleanly.");
    const cells = within(within(dialog).getByTestId("inspect-errors")).getAllByRole("row")[2].querySelectorAll("td");
    expect([...cells].map((c) => c.textContent)).toEqual(["3", "Product/9", "bad 1"]);
    expect(within(within(dialog).getByTestId("inspect-errors")).getAllByRole("row")[1].querySelectorAll("td")[1].textContent).toBe("—");
  });

  it("names a failed line by the resource, field and CSV rows its import recorded", async () => {
    ctx.jobs = [job(5, "Completed", { type: "Import", resultUrl: "https://f/5.jsonl" })];
    const sources = [{ target: "gid://shopify/Product/201", rows: [4, 5], fields: ["title", "body_html"] }];
    rememberLineSources(ctx.jobs[0].id, sources);
    shell.on("inspect_bulk_result", () => ({
      totalLines: 2, successCount: 1, errorCount: 1, unparseableCount: 0,
      firstErrors: [{ line: 2, targetId: "", message: "Translatable content hash is invalid", target: "Product/201 · body_html", rows: [5] }],
    }));
    page();
    fireEvent.click(screen.getByTestId("job-inspect"));
    const dialog = await screen.findByTestId("inspect-dialog");
    await waitFor(() => expect(within(dialog).queryByTestId("inspect-errors")).not.toBeNull());
    expect(shell.calls.find(([c]) => c === "inspect_bulk_result")?.[1]).toEqual({ url: "https://f/5.jsonl", lineSources: sources });
    const cells = within(within(dialog).getByTestId("inspect-errors")).getAllByRole("row")[1].querySelectorAll("td");
    expect([...cells].map((c) => c.textContent)).toEqual(["2", "Product/201 · body_htmlrow 5", "Translatable content hash is invalid"]);
  });
});

const dashboard = () =>
  render(
    <MemoryRouter>
      <TooltipProvider>
        <Dashboard onChangeActiveTab={() => {}} />
      </TooltipProvider>
    </MemoryRouter>,
  );

describe("the Result column", () => {
  it.each([
    ["history", () => page(), "history-row"],
    ["dashboard", () => dashboard(), "recent-job"],
  ])("of the %s says one object in the singular and groups digits", (_, show, rowId) => {
    ctx.jobs = [
      job(3, "Completed", { count: "1 objects" }),
      job(2, "Completed", { count: "0 objects" }),
      job(1, "Completed", { count: "50402 objects" }),
    ];
    show();
    expect(screen.getAllByTestId(rowId).map((r) => r.querySelectorAll("td")[3].textContent)).toEqual(["1 object", "0 objects", "50,402 objects"]);
  });
});

describe("the job's cell", () => {
  it.each([
    ["history", () => page(), "history-row"],
    ["dashboard", () => dashboard(), "recent-job"],
  ])("of the %s names a job by its label over its operation, and an operation of no job by its name", (_, show, rowId) => {
    ctx.jobs = [
      job(3, "Completed", { type: "Import", meta: { kind: "products_import", label: "Products import · 2/2 · Set metafields" } }),
      job(2, "Completed", { meta: { kind: "collections_export" } }),
      job(1, "Completed"),
    ];
    show();
    const cells = screen.getAllByTestId(rowId).map((r) => {
      const cell = r.querySelectorAll("td")[1];
      return [within(cell).queryByTestId("job-label")?.textContent ?? null, within(cell).getByTestId("job-name").textContent];
    });
    expect(cells).toEqual([
      ["Products import · 2/2 · Set metafields", "Bulk Operation #3"],
      ["Collections export", "Bulk Operation #2"],
      [null, "Bulk Operation #1"],
    ]);
  });
});

describe("Dashboard", () => {
  it("an import row saves its result file unchanged, as its tooltip says; an export row its CSV", async () => {
    ctx.jobs = [
      job(4, "Completed", { type: "Import", resultUrl: "https://f/4.jsonl", meta: { kind: "collections_import" } }),
      job(3, "Completed", { resultUrl: "https://f/3.jsonl", meta: { kind: "products_export" } }),
    ];
    const saves: unknown[] = [];
    shell.on("plugin:dialog|save", (a) => (saves.push(a), `/tmp/out-${saves.length}`));
    shell.on("download_bulk_result", () => 120).on("download_bulk_csv", () => 8);
    dashboard();
    const [imp, exp] = screen.getAllByTestId("job-download");
    expect([imp.getAttribute("aria-label"), exp.getAttribute("aria-label")]).toEqual([
      "Download result JSONL: Collections import (Bulk Operation #4)",
      "Download as CSV: Products export (Bulk Operation #3)",
    ]);
    expect(screen.queryByTestId("job-inspect")).toBeNull();
    fireEvent.click(imp);
    await waitFor(() => expect(shell.count("download_bulk_result")).toBe(1));
    expect(saves[0]).toEqual({ defaultPath: "Bulk Operation #4.jsonl", filters: [{ name: "JSONL", extensions: ["jsonl"] }] });
    expect(shell.calls.find(([c]) => c === "download_bulk_result")?.[1]).toEqual({ url: "https://f/4.jsonl", destPath: "/tmp/out-1" });
    expect(shell.count("download_bulk_csv")).toBe(0);
    fireEvent.click(exp);
    await waitFor(() => expect(shell.count("download_bulk_csv")).toBe(1));
    expect(saves[1]).toEqual({ defaultPath: "Bulk Operation #3.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
  });

  it("shows the figures, the description and the four newest jobs", () => {
    ctx.jobs = [1, 2, 3, 4, 5].map((n) => job(10 - n, "Completed", { resultUrl: `https://f/${n}` }));
    ctx.currentStore.variants = "";
    const go = vi.fn();
    render(
      <MemoryRouter>
        <TooltipProvider>
          <Dashboard onChangeActiveTab={go} />
        </TooltipProvider>
      </MemoryRouter>,
    );
    expect(screen.getAllByTestId("recent-job")).toHaveLength(4);
    // Active products, not every product of the store (drafts and archived ones left out).
    expect(screen.getByTestId("figure-Products").textContent).toBe("Products1,100Total active items");
    expect(screen.getByTestId("figure-Variants").textContent).toBe("Variants—Total variant count");
    expect(screen.getByTestId("store-description").textContent).toBe('"Fine goods"');
    fireEvent.click(screen.getByText("Configure export"));
    fireEvent.click(screen.getByText("Upload CSV"));
    fireEvent.click(screen.getByText("View all"));
    expect(go.mock.calls.map((c) => c[0])).toEqual(["export", "import", "history"]);
    ctx.currentStore.variants = "3,310";
  });
});

// The window opens 1024 px wide, which leaves the tables 726 px. Below the
// wide breakpoint the table lays out by content: every column but the job's
// asks for 1 px and so gets what its cells need, and the job's cell claims
// no width, so it takes the rest. From the breakpoint on, the fixed widths.
// The job's names, which differ only in their last digits, are cut from
// their start when they must be cut; its labels wrap instead.
describe("job tables", () => {
  it.each([
    ["history", page, "history-table", ["110px", undefined, "130px", "130px", "110px", "100px", "90px"]],
    ["dashboard", dashboard, "recent-jobs", ["110px", undefined, "130px", "130px", "110px", "60px"]],
  ])("%s: columns sized by content below the wide breakpoint, fixed from it", (_, show, table, widths) => {
    const long = (n: number) => ({ id: `gid://shopify/BulkOperation/${n}`, name: `Bulk Operation #${n}` });
    ctx.jobs = [
      job(2, "Completed", { meta: { kind: "translations_export", resourceType: "PRODUCT", targetLocale: "fr" }, ...long(1000000000002) }),
      job(1, "Completed", long(1000000000001)),
    ];
    show();
    const tableEl = screen.getByTestId(table);
    expect(tableEl.className.split(" ")).toEqual(expect.arrayContaining(["table-auto", "xl:table-fixed"]));
    expect(tableEl.className).not.toMatch(/(^| )table-fixed\b/);
    const heads = within(tableEl).getAllByRole("columnheader");
    const classes = heads.map((h) => h.className.split(" "));
    expect(classes.map((c) => c.find((x) => x.startsWith("xl:w-["))?.slice(6, -1))).toEqual(widths);
    // Each fixed column's only width below the breakpoint is the 1 px that shrinks it to its cells.
    expect(classes.map((c) => c.filter((x) => /^w-/.test(x)))).toEqual(widths.map((w) => (w ? ["w-px"] : [])));
    for (const n of screen.getAllByTestId("job-name")) {
      const cell = n.closest("td")!;
      expect(n.parentElement?.className).toMatch(/\bcontain-inline-size\b/);
      expect(n.parentElement?.parentElement).toBe(cell);
    }
    const names = screen.getAllByTestId("job-name");
    expect(names.map((n) => n.textContent)).toEqual(["Bulk Operation #1000000000002", "Bulk Operation #1000000000001"]);
    for (const n of names) {
      // Laid out right to left, an overflowing line loses its start behind the
      // ellipsis; the name itself still reads left to right.
      expect(n.getAttribute("dir")).toBe("rtl");
      expect(n.className).toMatch(/\btruncate\b/);
      expect(n.firstElementChild?.tagName).toBe("BDI");
      expect(n.firstElementChild?.getAttribute("dir")).toBe("ltr");
      expect(n.getAttribute("title")).toBe(n.textContent);
    }
    // A label is never cut: it wraps.
    for (const label of screen.queryAllByTestId("job-label")) {
      expect(label.textContent).toBe("Translations export · PRODUCT · fr");
      expect(label.className).not.toMatch(/\b(truncate|text-ellipsis|line-clamp-\d|whitespace-nowrap)\b/);
      expect(label.className).toMatch(/\bwhitespace-normal\b/);
    }
  });
});
