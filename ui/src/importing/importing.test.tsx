import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { TooltipProvider } from "../components/ui";
import {
  CoercionErrorsAlert,
  CountTiles,
  CsvPreviewTable,
  DropZone,
  FileBar,
  IgnoredColumnsAlert,
  PlanError,
  RefusalsAlert,
  SafetyWarningsAlert,
  UnknownMetafieldsAlert,
  fileSummary,
  firstJoined,
  previewRows,
  readCsvUpload,
  requireIdColumn,
  useNewestRun,
} from ".";
import { csvFile } from "./testCsv";

afterEach(cleanup);


const csv = csvFile;

describe("reading a chosen file", () => {
  const check = requireIdColumn("product or variant");
  const utf8 = (text: string) => [...new TextEncoder().encode(text)];
  const semicolons = "CSV uses semicolons between columns — save it as comma-separated CSV UTF-8 and choose it again.";
  it.each<[string, string | Uint8Array, string]>([
    ["an empty file", "", "CSV looks empty or unreadable."],
    ["only line ends", "\n\r\n", "CSV looks empty or unreadable."],
    ["no id column", "title,ID\nA,1\n", check.refusal!],
    ["a padded id header", "title, id\nA,1\n", check.refusal!],
    ["an unclosed quote", 'title,id\nA,1\n"B,2\nC,3\n', "CSV has an unclosed quote starting on line 3. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."],
    ["a stray quote", 'title,id\n\n"B,2\nC 12" brim,3\n', "CSV has a stray quote on line 3. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."],
    [
      "a Windows-1252 file",
      new Uint8Array([...utf8("title,id\nCaf"), 0xe9, ...utf8(" cr"), 0xe8, ...utf8("me,1\n")]),
      "CSV is not UTF-8 text (first invalid byte on line 2). Save it as CSV UTF-8 and choose it again.",
    ],
    ["a semicolon file with a byte-order mark", new Uint8Array([0xef, 0xbb, 0xbf, ...utf8('title;id\r\n"Hemd; rot";1\r\n')]), semicolons],
    // What a spreadsheet in a German locale saves: both are mended by the one remedy.
    ["a semicolon file in Windows-1252", new Uint8Array([...utf8("title;id\nCaf"), 0xe9, ...utf8(";1\n")]), semicolons],
    ["semicolons without an id column", "title;handle\nA;a\n", check.refusal!],
  ])("refuses %s", async (_name, content, error) => {
    expect(await readCsvUpload(csv(content), check)).toEqual({ ok: false, error, refused: true });
  });

  it("holds name, size, headers, rows and their row numbers, the byte-order mark dropped", async () => {
    const text = "\uFEFFtitle,id\nShirt,gid://shopify/Product/1\n\nHat,gid://shopify/Product/2\n";
    const out = await readCsvUpload(csv(text), check);
    expect(out).toEqual({
      ok: true,
      file: {
        filename: "edited.csv",
        size: new Blob([text]).size,
        headers: ["title", "id"],
        rows: [["Shirt", "gid://shopify/Product/1"], ["Hat", "gid://shopify/Product/2"]],
        rowNumbers: [2, 4],
      },
    });
  });

  it("says what the id column is for", () => {
    const rule = requireIdColumn("collection");
    expect(rule.refusal).toBe(
      "CSV is missing the `id` column. Exports from this app include `id` in the trailing meta block (alongside TYPE/ORDER/COMMAND) — it's required to match each row back to its collection.",
    );
    expect([rule.holds(["title", "id"]), rule.holds(["title", "ID", " id"])]).toEqual([true, false]);
  });

  it("gives a failed read as its text", async () => {
    const broken = { name: "x.csv", size: 1, arrayBuffer: () => Promise.reject(new Error("NotReadableError: gone")) } as unknown as File;
    expect(await readCsvUpload(broken)).toEqual({ ok: false, error: "NotReadableError: gone", refused: false });
  });
});

describe("counting texts", () => {
  it.each([
    [{ size: 512, headers: ["id"], rowCount: 1 }, "1 row · 1 column · 0.5 KB"],
    [{ size: 3584, headers: ["id", "title"], rowCount: 1200 }, "1,200 rows · 2 columns · 3.5 KB"],
    [{ size: 0, headers: ["id"], rowCount: 0 }, "0 rows · 1 column · 0.0 KB"],
    [{ size: 2048, headers: Array.from({ length: 1200 }, (_, i) => `c${i}`), rowCount: 1 }, "1 row · 1,200 columns · 2.0 KB"],
  ])("file summary %#", (f, text) => {
    expect(fileSummary(f)).toBe(text);
  });

  it.each([
    [["a", "b"], 5, "a, b"],
    [["a", "b", "c", "d", "e"], 5, "a, b, c, d, e"],
    [["a", "b", "c", "d", "e", "f"], 5, "a, b, c, d, e…"],
  ])("first joined %j", (items, n, text) => {
    expect(firstJoined(items, n)).toBe(text);
  });

  it("previews the acted rows in plan order, all rows without a plan", () => {
    const rows = [["a"], ["b"], ["c"]];
    expect(previewRows(rows, null)).toBe(rows);
    expect(previewRows(rows, { actedRowIndices: [2, 0, 7] })).toEqual([["c"], ["a"]]);
    expect(previewRows(rows, { actedRowIndices: [] })).toEqual([]);
  });
});

describe("plan alerts", () => {
  const nine = Array.from({ length: 9 }, (_, i) => `warning ${i + 1}`);
  it("lists the first 8 and counts the rest", () => {
    render(<SafetyWarningsAlert warnings={nine} />);
    const alert = screen.getByTestId("guard-warnings");
    expect(alert.querySelector("[data-slot=alert-title]")!.textContent).toBe("9 safety warnings:");
    const items = [...alert.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual([...nine.slice(0, 8), "…and 1 more"]);
  });

  it("writes the singular and the cut lines", () => {
    render(
      <>
        <CoercionErrorsAlert errors={["row 3: bad"]} />
        <UnknownMetafieldsAlert names={["m.a", "m.b", "m.c", "m.d", "m.e", "m.f"]} definition="collection metafield definition" />
        <IgnoredColumnsAlert headers={["totalInventory"]} />
        <SafetyWarningsAlert warnings={[]} />
      </>,
    );
    expect(screen.getByTestId("coercion-errors").querySelector("[data-slot=alert-title]")!.textContent).toBe(
      "1 cell failed type coercion and will be skipped. Fix the CSV and re-upload to push them too. First few:",
    );
    expect(screen.getByTestId("unknown-metafields").textContent).toBe(
      "6 metafield columns in the CSV don't match any live collection metafield definition (probably deleted or belongs to a different store). Those cells will be skipped: m.a, m.b, m.c, m.d, m.e…",
    );
    expect(screen.getByTestId("ignored-columns").textContent).toBe(
      "1 column will be ignored (not writeable via Shopify's bulk import or unknown): totalInventory",
    );
    expect(screen.queryByTestId("guard-warnings")).toBeNull();
  });

  it.each([
    [1, "product", "1 product will not be sent — nothing of it is written:"],
    [2, "product", "2 products will not be sent — nothing of them is written:"],
    [1, "collection", "1 collection will not be sent — nothing of it is written:"],
    [1400, "collection", "1,400 collections will not be sent — nothing of them is written:"],
  ])("counts %s %s held back in the right number", (count, noun, title) => {
    render(<RefusalsAlert count={count} refusals={["held back"]} noun={noun} />);
    expect(screen.getByTestId("refusals").querySelector("[data-slot=alert-title]")!.textContent).toBe(title);
  });
});

describe("preview table", () => {
  const headers = ["title", "id"];
  const rows = (n: number) => Array.from({ length: n }, (_, i) => [`T${i}`]);
  it.each([
    [5, true, null],
    [6, true, "showing first 5 of 6 rows to import"],
    [6, false, "showing first 5 of 6 rows"],
  ])("%i rows, planned %s", (n, planned, footer) => {
    render(<CsvPreviewTable headers={headers} rows={rows(n)} planned={planned} />);
    expect(screen.getAllByTestId("preview-row")).toHaveLength(5);
    // A short row shows empty cells for the headers it lacks.
    expect([...screen.getAllByTestId("preview-row")[0].querySelectorAll("td")].map((td) => td.textContent)).toEqual(["T0", ""]);
    expect(screen.queryByTestId("preview-footer")?.textContent ?? null).toBe(footer);
  });

  it.each([
    [true, "None of the file's rows will be imported — the counts and notes above say why."],
    [false, "The file has no rows below its header."],
  ])("without rows, planned %s, says why under the headers", (planned, sentence) => {
    render(<CsvPreviewTable headers={headers} rows={[]} planned={planned} />);
    const cell = screen.getByTestId("preview-empty");
    expect([cell.textContent, cell.getAttribute("colspan")]).toEqual([sentence, "2"]);
    expect(screen.queryAllByTestId("preview-row")).toHaveLength(0);
  });

  it("its sideways scroll is a named stop of the keyboard", () => {
    render(<CsvPreviewTable headers={headers} rows={rows(2)} planned />);
    const region = screen.getByRole("region", { name: "Rows of the file" });
    expect([region.tabIndex, region.contains(screen.getByTestId("preview-table"))]).toEqual([0, true]);
  });
});

describe("plan error", () => {
  it.each([
    ["one line", "Reading the store's current products failed — stalled: no data received for 120 s"],
    [
      "the store's text over several lines",
      "Reading the store's current products failed — GraphQL errors:\nQuery cost is 1006, which exceeds the single query max cost limit (1000).\n\nSee https://shopify.dev for more information.",
    ],
    ["Windows line ends", "first line\r\nsecond line\r\nlast line"],
  ])("shows %s whole, each line kept", (_what, error) => {
    render(<PlanError error={error} canRetry={false} onRetry={() => {}} />);
    const alert = screen.getByTestId("plan-error");
    const text = [...alert.querySelectorAll("span")].find((s) => s.textContent === "Couldn't build the import plan: " + error);
    expect(text).toBeDefined();
    expect(text!.className.split(" ")).toContain("whitespace-pre-wrap");
  });

  it("shows nothing without an error", () => {
    render(<PlanError error={null} canRetry onRetry={() => {}} />);
    expect(screen.queryByTestId("plan-error")).toBeNull();
  });
});

describe("count tiles", () => {
  it("a caption wraps before the capitals of an operation's name and is never cut", () => {
    render(
      <CountTiles
        tiles={[
          { label: "Del. variants", value: 2, caption: "productVariantsBulkDelete", tone: "destructive" },
          { label: "Upsert", value: 1, caption: "create / update" },
        ]}
      />,
    );
    const [long, short] = screen.getAllByTestId("count-caption");
    expect(long.innerHTML).toBe("product<wbr>Variants<wbr>Bulk<wbr>Delete");
    expect(short.innerHTML).toBe("create / update");
    expect(long.className).not.toMatch(/truncate|ellipsis|nowrap/);
  });
});

describe("file bar", () => {
  const file = (filename: string) => ({ filename, size: 10, headers: ["id"], rowCount: 1 });
  it.each([
    ["products-export-2026-spring-catalogue-v2.csv", "products-export-2026-spring-", "catalogue-v2.csv"],
    ["a.csv", "a.", "csv"],
    ["katalog-\u{1F600}-v3.csv", "katalog-", "\u{1F600}-v3.csv"],
  ])("%s is cut in its middle: its end always shows", (name, start, end) => {
    render(
      <TooltipProvider>
        <FileBar file={file(name)} onClear={() => {}} />
      </TooltipProvider>,
    );
    const shown = screen.getByTestId("file-name");
    expect([shown.textContent, shown.title]).toEqual([name, name]);
    expect(screen.getByTestId("file-name-end").textContent).toBe(end);
    expect(screen.getByTestId("file-name-start").textContent).toBe(start);
    expect(screen.getByTestId("file-name-start").className).toContain("truncate");
    expect(screen.getByTestId("file-name-end").className).toContain("shrink-0");
  });
});

describe("drop zone", () => {
  function Harness() {
    const [names, setNames] = useState<string[]>([]);
    return (
      <TooltipProvider>
        <DropZone title="Drop your modified CSV here" onFile={(f) => setNames((n) => [...n, f.name])} error="bad file" />
        <output data-testid="names">{names.join("|")}</output>
      </TooltipProvider>
    );
  }

  it("takes the chosen file, resets the input, and takes the first dropped file", () => {
    render(<Harness />);
    const input = screen.getByTestId("csv-input") as HTMLInputElement;
    expect(input.accept).toBe(".csv,text/csv");
    fireEvent.change(input, { target: { files: [csv("a", "one.csv")] } });
    expect(input.value).toBe("");
    fireEvent.drop(screen.getByTestId("drop-zone"), { dataTransfer: { files: [csv("a", "two.txt"), csv("b", "three.csv")] } });
    expect(screen.getByTestId("names").textContent).toBe("one.csv|two.txt");
    expect(screen.getByTestId("file-error").textContent).toBe("bad file");
    expect(screen.getByText("Choose CSV").textContent).toBe(" Choose CSV");
  });

  it("is one stop of the keyboard, and Enter or Space there opens the chooser", () => {
    render(<Harness />);
    const zone = screen.getByTestId("drop-zone");
    const focusable = zone.parentElement!.querySelectorAll("button, a[href], input:not([type=file]), [tabindex]:not([tabindex='-1'])");
    expect([...focusable]).toEqual([zone]);
    const input = screen.getByTestId("csv-input") as HTMLInputElement;
    let opened = 0;
    input.addEventListener("click", () => opened++);
    fireEvent.keyDown(zone, { key: "Enter" });
    fireEvent.keyDown(zone, { key: " " });
    fireEvent.click(screen.getByText("Choose CSV"));
    expect(opened).toBe(3);
  });
});

describe("useNewestRun", () => {
  it("drops an older run's outcome and stays pending until the newest has finished", async () => {
    const releases: (() => void)[] = [];
    const seen: string[] = [];
    const { result, rerender } = renderHook(
      ({ input }) =>
        useNewestRun(
          async (current) => {
            await new Promise<void>((r) => releases.push(r));
            if (current()) seen.push(input);
          },
          [input],
        ),
      { initialProps: { input: "first" } },
    );
    expect(result.current.pending).toBe(true);
    rerender({ input: "second" });
    await waitFor(() => expect(releases).toHaveLength(2));
    releases[1]();
    await waitFor(() => expect(result.current.pending).toBe(false));
    releases[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(["second"]);
    expect(result.current.pending).toBe(false);
  });
});
