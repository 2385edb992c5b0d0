import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { forgetPermission } from "../shell/notify";
import { FakeShell } from "../test/fakeShell";
import { TranslationDownloadDialog, type TranslationJob } from "./TranslationDownloadDialog";
import type { TranslationDownloadSummary } from "./coverage";

const summary: TranslationDownloadSummary = {
  fields: ["body_html", "title"],
  statuses: ["missing", "up_to_date"],
  markets: ["(all markets)"],
  rowCount: 1500,
  combos: [
    { field: 0, status: 0, market: 0, n: 1000 },
    { field: 1, status: 0, market: 0, n: 1 },
    { field: 1, status: 1, market: 0, n: 499 },
  ],
};
const job = (id: string, meta: TranslationJob["meta"] = { kind: "translations_export", resourceType: "PRODUCT", targetLocale: "fr" }) =>
  ({ id, resultUrl: `https://f/${id}.jsonl`, meta });
const store = { domain: "test-store.myshopify.com", token: "shpat_x" };

let shell: FakeShell;
beforeEach(() => {
  forgetPermission();
  shell = new FakeShell().install();
  shell.hold("prepare_translations_download");
});
afterEach(cleanup);

function open(j = job("gid://shopify/BulkOperation/1"), onOpenChange = vi.fn()) {
  const view = render(<TranslationDownloadDialog open onOpenChange={onOpenChange} job={j} store={store} />);
  return { ...view, onOpenChange };
}
const button = () => screen.getByTestId("translation-download");
const chip = (group: string, text: string) => within(screen.getByTestId(`chip-group-${group}`)).getByText(text);

describe("TranslationDownloadDialog", () => {
  it("prepares, counts across groups and labels the button", async () => {
    open();
    expect(screen.getByText("Reading export…")).toBeTruthy();
    expect(shell.held[0].args).toEqual({
      url: "https://f/gid://shopify/BulkOperation/1.jsonl", opId: "gid://shopify/BulkOperation/1", domain: store.domain,
      token: store.token, resourceType: "PRODUCT", targetLocale: "fr", marketName: null,
    });
    await act(async () => shell.release("prepare_translations_download", summary));
    expect(screen.getByText("Leave a group empty to allow all of its values. Only matching rows are written.")).toBeTruthy();
    expect(screen.getByTestId("match-count").textContent).toBe("1,500 of 1,500 rows match");
    expect(button().textContent).toBe("Download 1,500 rows");
    expect(within(screen.getByTestId("chip-group-Field")).getByText("all")).toBeTruthy();

    fireEvent.click(chip("Field", "title"));
    expect(within(screen.getByTestId("chip-group-Field")).getByText("1 selected")).toBeTruthy();
    fireEvent.click(chip("Status", "missing"));
    expect(screen.getByTestId("match-count").textContent).toBe("1 of 1,500 rows matches");
    expect(button().textContent).toBe("Download 1 row");
    fireEvent.click(chip("Field", "title"));
    fireEvent.click(chip("Field", "body_html"));
    fireEvent.click(chip("Status", "missing"));
    fireEvent.click(chip("Status", "up_to_date"));
    expect(screen.getByTestId("match-count").textContent).toBe("0 of 1,500 rows match");
    expect(button().hasAttribute("disabled")).toBe(true);
  });

  it("writes the chosen rows to the chosen file and closes; a cancelled save changes nothing", async () => {
    let answer: string | null = null;
    const saves: unknown[] = [];
    shell.on("plugin:dialog|save", (a) => (saves.push(a), answer));
    shell.on("write_translations_csv_filtered", () => null);
    const { onOpenChange } = open();
    await act(async () => shell.release("prepare_translations_download", summary));
    fireEvent.click(chip("Status", "up_to_date"));
    fireEvent.click(chip("Status", "missing"));
    fireEvent.click(button());
    await waitFor(() => expect(saves).toEqual([{ defaultPath: "translations-PRODUCT-fr.csv", filters: [{ name: "CSV", extensions: ["csv"] }] }]));
    await waitFor(() => expect(button().hasAttribute("disabled")).toBe(false));
    expect(shell.count("write_translations_csv_filtered")).toBe(0);
    expect(onOpenChange).not.toHaveBeenCalled();

    answer = "/tmp/t.csv";
    fireEvent.click(button());
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(shell.calls.find(([c]) => c === "write_translations_csv_filtered")?.[1]).toEqual({
      opId: "gid://shopify/BulkOperation/1", destPath: "/tmp/t.csv", domain: store.domain, token: store.token,
      resourceType: "PRODUCT", targetLocale: "fr", marketName: null,
      filter: { fields: [], statuses: ["up_to_date", "missing"], markets: [] },
    });
    expect(shell.notifications).toEqual([]);
  });

  it("shows a failed write in the dialog and as a notification", async () => {
    const gone = "Buffered translation data is no longer available — reopen the download dialog to refetch.";
    shell.on("plugin:dialog|save", () => "/tmp/t.csv");
    shell.on("write_translations_csv_filtered", () => {
      throw gone;
    });
    const { onOpenChange } = open();
    await act(async () => shell.release("prepare_translations_download", summary));
    fireEvent.click(button());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(gone));
    await waitFor(() => expect(shell.notifications).toEqual([{ title: "Download failed", body: gone }]));
    expect(onOpenChange).not.toHaveBeenCalled();
  });

  it("drops a preparation that the job has outrun, and shows a failed one without notifying", async () => {
    const { rerender } = open(job("gid://shopify/BulkOperation/1"));
    rerender(<TranslationDownloadDialog open onOpenChange={vi.fn()} job={job("gid://shopify/BulkOperation/2", { kind: "translations_export" })} store={store} />);
    await act(async () => shell.release("prepare_translations_download", summary));
    expect(screen.queryByTestId("match-count")).toBeNull();
    expect(screen.getByText("Reading export…")).toBeTruthy();
    await act(async () => shell.release("prepare_translations_download", "HTTP 403 Forbidden fetching translations bulk URL", true));
    expect(screen.getByRole("alert").textContent).toBe("HTTP 403 Forbidden fetching translations bulk URL");
    expect(button().hasAttribute("disabled")).toBe(true);
    expect(shell.notifications).toEqual([]);
  });

  it("offers a header-only file for an export without rows", async () => {
    shell.on("plugin:dialog|save", () => null);
    open(job("gid://shopify/BulkOperation/3", { kind: "translations_export" }));
    await act(async () => shell.release("prepare_translations_download", { fields: [], statuses: [], markets: [], rowCount: 0, combos: [] }));
    expect(screen.getByText("This export has no translatable rows. Downloading writes a header-only CSV.")).toBeTruthy();
    expect(screen.queryByTestId("chip-group-Field")).toBeNull();
    expect(screen.getByTestId("match-count").textContent).toBe("0 of 0 rows match");
    expect(button().hasAttribute("disabled")).toBe(false);
    fireEvent.click(button());
    await waitFor(() => expect(shell.calls.find(([c]) => c === "plugin:dialog|save")?.[1]).toEqual({
      defaultPath: "translations--.csv", filters: [{ name: "CSV", extensions: ["csv"] }],
    }));
  });
});
