import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Link } from "react-router";
import { forgetPermission } from "../shell/notify";
import { FakeShell, op } from "../test/fakeShell";
import { pageStore, renderAt, setUpPageTests } from "../test/pageTest";
import type { ShopLocale, TranslationImportPlan } from "../generated/commands";
import TranslationsPage from "./TranslationsPage";

setUpPageTests();

const store = pageStore();
const fetchBulkOperations = vi.fn(async () => {});
vi.mock("../stores", () => ({
  useCurrentStore: () => store,
  useStore: () => ({ fetchBulkOperations }),
}));

const locales: ShopLocale[] = [
  { locale: "en", name: "English", primary: true, published: true },
  { locale: "fr", name: "French", primary: false, published: true },
  { locale: "de", name: "German", primary: false, published: false },
];
const markets = [
  { id: "gid://shopify/Market/1", name: "United States" },
  { id: "gid://shopify/Market/2", name: "Europe" },
];

let shell: FakeShell;
beforeEach(() => {
  forgetPermission();
  shell = new FakeShell().install();
  shell.on("list_shop_locales", () => locales).on("list_markets", () => markets);
  fetchBulkOperations.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
// The history stands in with a way back, as the sidebar offers.
const page = () =>
  renderAt(
    "/translations",
    <TranslationsPage />,
    <div data-testid="history-page">
      <Link to="/translations">Translations</Link>
    </div>,
  );

const button = (id: string) => screen.getByTestId(id) as HTMLButtonElement;

async function choose(picker: string, entry: string) {
  fireEvent.keyDown(screen.getByTestId(picker), { key: "Enter" });
  const options = await screen.findAllByRole("option");
  const option = options.find((o) => o.textContent === entry);
  if (!option) throw new Error(`no entry ${entry} among ${options.map((o) => o.textContent).join(" | ")}`);
  fireEvent.click(option);
  await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
}

const lastArgs = (cmd: string) => shell.calls.filter(([c]) => c === cmd).at(-1)?.[1];

describe("TranslationsPage locales", () => {
  it.each([
    {
      what: "every locale primary: the primary is the target, the picker stays disabled, both buttons work",
      answer: () => [{ locale: "de", name: "German", primary: true, published: true }],
      source: "de", trigger: "German (de)", warning: true, error: null, buttons: true,
    },
    {
      what: "no locales: the source reads en and nothing can start",
      answer: () => [],
      source: "en", trigger: "Pick a locale", warning: true, error: null, buttons: false,
    },
    {
      what: "a failed load: its text, and no primary-only warning",
      answer: () => {
        throw "Unexpected response from shopLocales";
      },
      source: "en", trigger: "Pick a locale", warning: false, error: "Unexpected response from shopLocales", buttons: false,
    },
  ])("$what", async ({ answer, source, trigger, warning, error, buttons }) => {
    shell.on("list_shop_locales", answer);
    page();
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe(trigger));
    expect(screen.getByTestId("source-locale").textContent).toBe(source);
    expect(button("target-locale").disabled).toBe(true);
    expect(screen.queryByTestId("primary-only") !== null).toBe(warning);
    if (warning)
      expect(screen.getByTestId("primary-only").textContent).toBe(
        `This shop only has the primary locale (${source}) configured. Add target locales in Shopify admin (Settings → Languages) before translating content.`,
      );
    expect(screen.queryByTestId("locales-error")?.textContent ?? null).toBe(error);
    expect([button("export").disabled, button("import").disabled]).toEqual([!buttons, !buttons]);
  });

  it("shows Loading… while the locales load, then picks the first non-primary locale", async () => {
    shell.hold("list_shop_locales");
    page();
    expect(screen.getByTestId("target-locale").textContent).toBe("Loading…");
    expect(button("target-locale").disabled).toBe(true);
    shell.release("list_shop_locales");
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe("French (fr)"));
    expect(button("target-locale").disabled).toBe(false);
    expect(screen.getByText(/^Export translations to/).textContent).toBe(
      "Export translations to a Shopify-compat CSV, edit in your spreadsheet or translation tool of choice, then import the edited file back. Source locale: en.",
    );
    expect(screen.getByTestId("csv-columns").textContent).toBe(
      "CSV columns: Type, Identification, Field, Locale, Market, Status, Default content, Translated content — same shape Shopify Admin's own translation export uses, so the file round-trips through their importer too.",
    );
    fireEvent.keyDown(screen.getByTestId("target-locale"), { key: "Enter" });
    const entries = await screen.findAllByRole("option");
    expect(entries.map((e) => e.textContent)).toEqual(["French (fr)", "German (de) · draft"]);
  });
});

describe("TranslationsPage export", () => {
  it("exports the chosen type, locale and market, then notifies and moves to the history", async () => {
    shell.on("start_translations_bulk_export", () => op(7, "Created"));
    page();
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe("French (fr)"));
    await choose("target-locale", "German (de) · draft");
    await choose("resource-type", "Collections");
    await waitFor(() => expect(screen.getByTestId("market").textContent).toBe("All markets"));
    await choose("market", "Europe");
    fireEvent.click(button("export"));
    await screen.findByTestId("history-page");
    expect(lastArgs("start_translations_bulk_export")).toEqual({
      domain: store.domain, token: "shpat_x", resourceType: "COLLECTION", targetLocale: "de",
      marketId: "gid://shopify/Market/2", marketName: "Europe",
    });
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
    expect(shell.notifications).toEqual([{ title: "Translations export queued", body: "Bulk Operation #7" }]);

    // Back from the history, the page holds the choices the file was made with.
    fireEvent.click(screen.getByRole("link", { name: "Translations" }));
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe("German (de) · draft"));
    expect([screen.getByTestId("resource-type").textContent, screen.getByTestId("market").textContent]).toEqual([
      "Collections",
      "Europe",
    ]);
  });

  it("shows a failed export on the page as well as in the notification", async () => {
    shell.hold("start_translations_bulk_export");
    page();
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe("French (fr)"));
    await choose("market", "Europe");
    await choose("market", "All markets");
    fireEvent.click(button("export"));
    await waitFor(() => expect(button("export").disabled).toBe(true));
    expect(button("import").disabled).toBe(false);
    shell.release("start_translations_bulk_export", "Bulk query rejected: boom (resource_type=PRODUCT)", true);
    expect((await screen.findByTestId("export-error")).textContent).toBe(
      "Export failed — Bulk query rejected: boom (resource_type=PRODUCT)",
    );
    expect(lastArgs("start_translations_bulk_export")).toMatchObject({ marketId: null, marketName: null });
    await waitFor(() => expect(shell.notifications).toEqual([{ title: "Export failed", body: "Bulk query rejected: boom (resource_type=PRODUCT)" }]));
    expect(button("export").disabled).toBe(false);
    expect(screen.queryByTestId("history-page")).toBeNull();
    expect(fetchBulkOperations).not.toHaveBeenCalled();
  });
});

const plan = (extra: Partial<TranslationImportPlan> = {}): TranslationImportPlan => ({
  jsonl: '{"resourceId":"gid://shopify/Product/1","translations":[]}',
  mutation: "mutation BulkTranslationsRegister($resourceId: ID!) { x }",
  lineCount: 2,
  resourceCount: 2,
  skippedEmpty: 5,
  skippedUnchanged: 3,
  skippedRows: 9,
  unmatchedResources: ["11", "12"],
  missingDigestKeys: ["1/body_html"],
  guardWarnings: [],
  notices: [],
  keptRows: [],
  lineSources: [],
  basedLineCount: 2,
  unbasedRows: 0,
  comparedWith: [],
  storeOnlyRows: 0,
  ...extra,
});

// jsdom's File cannot be read; the page reads its bytes through arrayBuffer().
const csv = (text: string) =>
  Object.assign(new File([text], "fr.csv", { type: "text/csv" }), {
    arrayBuffer: async () => new TextEncoder().encode(text).buffer,
  });
const HEADER = "Type,Identification,Field,Locale,Market,Status,Default content,Translated content\n";
const ERROR_VALUE =
  "Translated content of 1 row is a spreadsheet error value like #NAME? (row 3) — enter the translation as plain text, not as a formula, and choose the file again; nothing imported";
const STALE_SOURCE =
  "Default content of 1 row differs from the store's source text (row 4) — export again to translate the current text; nothing imported";

// Each line of the import error as the page shows it.
const errorLines = () => screen.queryAllByTestId("import-error-line").map((line) => line.textContent);

async function importCsv(file: File) {
  await waitFor(() => expect(button("import").disabled).toBe(false));
  fireEvent.change(screen.getByTestId("import-file"), { target: { files: [file] } });
}

describe("TranslationsPage import", () => {
  it.each([
    { what: "an empty file never reaches the planner", text: "\n\r\n", answer: () => plan(), error: ["CSV looks empty or unreadable."], planned: 0, notified: [] },
    { what: "an unclosed quote never reaches the planner", text: HEADER + 'PRODUCT,"1,title\n', answer: () => plan(), error: ["CSV has an unclosed quote starting on line 2. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."], planned: 0, notified: [] },
    { what: "a stray quote never reaches the planner", text: HEADER + 'PRODUCT,"1,title\nPRODUCT,2,body,fr,,,"Hi",Salut\n', answer: () => plan(), error: ["CSV has a stray quote on line 2. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."], planned: 0, notified: [] },
    {
      what: "a semicolon file never reaches the planner",
      text: "\uFEFF" + HEADER.replaceAll(",", ";") + "PRODUCT;'1;title;fr;;;Red;Rouge\n",
      answer: () => plan(),
      error: ["CSV uses semicolons between columns — save it as comma-separated CSV UTF-8 and choose it again."],
      planned: 0, notified: [],
    },
    {
      what: "a tab file never reaches the planner",
      text: HEADER.replaceAll(",", "\t") + "PRODUCT\t'1\ttitle\tfr\t\t\tRed\tRouge\n",
      answer: () => plan(),
      error: ["CSV uses tabs between columns — save it as comma-separated CSV UTF-8 and choose it again."],
      planned: 0, notified: [],
    },
    {
      what: "warnings block the file",
      text: HEADER + "PRODUCT,'1,title,fr,Mars,missing,Red,Rouge\n",
      answer: () => plan({ guardWarnings: ["Market 'Mars' not found in this shop's markets", "Second."] }),
      error: ["Market 'Mars' not found in this shop's markets", "Second."], planned: 1, notified: [],
    },
    {
      what: "a spreadsheet error value or a changed source text blocks the file, sound rows too",
      text: HEADER + "PRODUCT,'1,title,fr,,missing,Red,Rouge\nPRODUCT,'1,body_html,fr,,missing,Body,#NAME?\nPRODUCT,'2,title,fr,,missing,Old mug,Tasse\n",
      answer: () => plan({ guardWarnings: [ERROR_VALUE, STALE_SOURCE] }),
      error: [ERROR_VALUE, STALE_SOURCE], planned: 1, notified: [],
    },
    {
      what: "a file of untouched rows says so",
      text: HEADER + "PRODUCT,'1,title,fr,,up_to_date,Red,Rouge\n",
      answer: () => plan({ lineCount: 0, resourceCount: 0, unmatchedResources: [], missingDigestKeys: [], skippedUnchanged: 7 }),
      error: ["Nothing to import — every row matches the store's current translation"], planned: 1, notified: [],
    },
    {
      what: "a header without rows plans nothing",
      text: HEADER,
      answer: () => plan({ lineCount: 0, resourceCount: 0, unmatchedResources: [] }),
      error: ["Nothing to import — no rows had a non-empty Translated content cell that matched a current translatable field. "],
      planned: 1, notified: [],
    },
    {
      what: "a file that cannot be read is shown and notified",
      text: null, answer: () => plan(), error: ["NotReadableError: gone"], planned: 0,
      notified: [{ title: "Import failed", body: "NotReadableError: gone" }],
    },
  ])("$what", async ({ text, answer, error, planned, notified }) => {
    shell.on("build_translation_import_plan", answer);
    page();
    const unreadable = Object.assign(new File([], "gone.csv"), { arrayBuffer: () => Promise.reject(new Error("NotReadableError: gone")) });
    await importCsv(text === null ? unreadable : csv(text));
    await waitFor(() => expect(errorLines()).toEqual(error));
    expect(shell.count("build_translation_import_plan")).toBe(planned);
    expect(shell.count("start_bulk_import")).toBe(0);
    await waitFor(() => expect(shell.notifications).toEqual(notified));
    expect(button("import").disabled).toBe(false);
    expect(screen.getByTestId("target-locale").textContent).toBe("French (fr)");
  });

  it("says what the plan reads and how far while it waits, and names a failed read with Retry", async () => {
    const why = "The store's bulk lookup ended FAILED (INTERNAL_SERVER_ERROR)";
    shell
      .hold("build_translation_import_plan")
      .on("build_translation_import_plan", () => plan({ unmatchedResources: [], missingDigestKeys: [], skippedEmpty: 0 }));
    // The first poll waits until the count before any answer is seen.
    shell.hold("read_progress").on("read_progress", () => ({ done: 1200, total: 4000, bulkMinutes: 10 }));
    shell.on("start_bulk_import", () => op(32, "Created", { type: "Import" }));
    page();
    await importCsv(csv(HEADER + "PRODUCT,'1,title,fr,,missing,Red,Rouge\nPRODUCT,'2,title,fr,,missing,Blue,Bleu\n"));
    expect((await screen.findByTestId("store-reading")).textContent).toBe("Reading the store's current translations: 0 of 2");
    await waitFor(() => expect(shell.count("read_progress")).toBeGreaterThan(0));
    shell.release("read_progress");
    await waitFor(() =>
      expect(screen.getByTestId("store-reading").textContent).toBe(
        "Reading the store's current translations: 1,200 of 4,000 — by one bulk query of the store, given up after 10 minutes",
      ),
    );
    shell.release("build_translation_import_plan", why, true);
    const failed = await screen.findByTestId("plan-error");
    expect(failed.textContent).toBe(
      "Couldn't build the import plan: reading the store's current translations failed — " + why,
    );
    expect(screen.queryByTestId("store-reading")).toBeNull();
    expect(shell.count("start_bulk_import")).toBe(0);
    expect(shell.notifications).toEqual([]);
    fireEvent.click(screen.getByTestId("retry-reads"));
    await waitFor(() => expect(shell.count("build_translation_import_plan")).toBe(2));
    shell.release("build_translation_import_plan");
    await screen.findByTestId("history-page");
    expect(shell.count("build_translation_import_plan")).toBe(2);
    expect(shell.count("start_bulk_import")).toBe(1);
  });

  it("a file of another locale says which locale fits it, and another choice takes the refusal away", async () => {
    const foreign = "CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported";
    shell.on("build_translation_import_plan", (a) => plan(a.targetLocale === "fr" ? { guardWarnings: [foreign] } : {}));
    page();
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe("French (fr)"));
    await importCsv(csv(HEADER + "PRODUCT,'1,title,de,,missing,Red Shirt,Rotes Hemd\n"));
    await waitFor(() =>
      expect(errorLines()).toEqual([foreign, "The file is for German (de): choose German (de) and choose the file again."]),
    );
    await choose("target-locale", "German (de) · draft");
    expect(screen.queryByTestId("import-error")).toBeNull();
    expect(shell.count("start_bulk_import")).toBe(0);
  });

  it("plans the parsed file for the page's choices and starts it at once", async () => {
    shell.hold("build_translation_import_plan").on("build_translation_import_plan", () => plan());
    shell.on("start_bulk_import", () => op(31, "Created", { type: "Import" }));
    page();
    await waitFor(() => expect(screen.getByTestId("target-locale").textContent).toBe("French (fr)"));
    await choose("resource-type", "Collections");
    await importCsv(
      csv(
        "\uFEFF" + HEADER + 'COLLECTION,\'5,title,fr,(all markets),missing,"Sale, summer"," Soldes "\n' +
          'COLLECTION,\'5,body_html,fr,(all markets),missing,"<p>Sale</p>\r\n<p>Now</p>",<p>Soldes</p>\n\n' +
          "COLLECTION,'6,title,fr,(all markets),missing,Winter,Hiver\n",
      ),
    );
    await waitFor(() => expect(button("import").disabled).toBe(true));
    expect(button("export").disabled).toBe(false);
    expect(lastArgs("build_translation_import_plan")).toEqual({
      domain: store.domain, token: "shpat_x", resourceType: "COLLECTION", targetLocale: "fr",
      headers: ["Type", "Identification", "Field", "Locale", "Market", "Status", "Default content", "Translated content"],
      rows: [
        ["COLLECTION", "'5", "title", "fr", "(all markets)", "missing", "Sale, summer", " Soldes "],
        ["COLLECTION", "'5", "body_html", "fr", "(all markets)", "missing", "<p>Sale</p>\r\n<p>Now</p>", "<p>Soldes</p>"],
        ["COLLECTION", "'6", "title", "fr", "(all markets)", "missing", "Winter", "Hiver"],
      ],
      // As the spreadsheet numbers its rows: a cell's line break is no row, the blank line is one.
      rowNumbers: [2, 3, 5],
      progressId: expect.any(String),
    });
    shell.release("build_translation_import_plan");
    await screen.findByTestId("history-page");
    expect(lastArgs("start_bulk_import")).toEqual({
      domain: store.domain, token: "shpat_x", mutationString: plan().mutation, jsonlContent: plan().jsonl,
      meta: { kind: "translations_import", resourceType: "COLLECTION", targetLocale: "fr" },
    });
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
    expect(shell.notifications).toEqual([
      {
        title: "Translations import queued",
        body: "Bulk Operation #31 · 2 resources · 3 rows unchanged (skipped: 2 unmatched, 1 missing-field, 5 empty)",
      },
    ]);
  });

  it("says on the page which rows keep the store's text, every one of them, also when other rows are imported", async () => {
    const notice = "Translated content of 5 rows differs … (rows 2, 4, 5, …) — those rows keep the store's text";
    const kept = { notices: [notice], keptRows: [2, 4, 5, 6, 9], skippedUnchanged: 5 };
    const untouched = plan({ ...kept, lineCount: 0, resourceCount: 0, unmatchedResources: [], missingDigestKeys: [] });
    shell.on("build_translation_import_plan", () => untouched);
    page();
    await importCsv(csv(HEADER + "PRODUCT,'1,title,fr,,up_to_date,Red,8\n"));
    await waitFor(() => expect(errorLines()).toEqual(["Nothing to import — every row matches the store's current translation"]));
    const notices = await screen.findByTestId("import-notices");
    expect(within(notices).getByTestId("import-notice").textContent).toBe(notice);
    expect(within(notices).queryByTestId("import-queued")).toBeNull();
    expect(within(notices).queryByTestId("kept-rows")).toBeNull();
    fireEvent.click(within(notices).getByTestId("kept-rows-toggle"));
    expect(within(notices).getByTestId("kept-rows").textContent).toBe("rows 2, 4–6, 9");

    // The same notice beside rows that are imported: the import starts, and the page stays to say it.
    shell.on("build_translation_import_plan", () => plan({ ...kept, unmatchedResources: [], missingDigestKeys: [], skippedEmpty: 0 }));
    shell.on("start_bulk_import", () => op(32, "Created", { type: "Import" }));
    await importCsv(csv(HEADER + "PRODUCT,'1,title,fr,,up_to_date,Red,Rouge vif\n"));
    await waitFor(() => expect(shell.count("start_bulk_import")).toBe(1));
    const queued = await screen.findByTestId("import-queued");
    expect(queued.textContent).toBe("Translations import queued: Bulk Operation #32 · 2 resources · 5 rows unchanged");
    expect(screen.getByTestId("import-notice").textContent).toBe(notice);
    expect(screen.queryByTestId("import-error")).toBeNull();
    expect(screen.queryByTestId("history-page")).toBeNull();
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId("kept-rows-toggle"));
    expect(screen.getByTestId("kept-rows").textContent).toBe("rows 2, 4–6, 9");
    fireEvent.click(screen.getByTestId("open-history"));
    await screen.findByTestId("history-page");
  });

  // Three rows: the shirt's two edited against their export, the mug's with no export of its own.
  const unbased = plan({
    jsonl: '{"resourceId":"gid://shopify/Product/1"}\n{"resourceId":"gid://shopify/Product/2"}',
    lineCount: 2,
    basedLineCount: 1,
    resourceCount: 2,
    unbasedRows: 1,
    unmatchedResources: [],
    missingDigestKeys: [],
    skippedEmpty: 0,
    skippedUnchanged: 0,
    lineSources: [
      { target: "gid://shopify/Product/1", rows: [2, 3] },
      { target: "gid://shopify/Product/2", rows: [4] },
    ],
    comparedWith: [{ id: "e1", created: "2026-12-10T08:15:00Z", store: store.domain, otherStore: false, rows: 2 }],
    storeOnlyRows: 1,
  });
  const UNBASED_FILE = HEADER + "PRODUCT,'1,title,fr,,,Red,Rouge\nPRODUCT,'1,body_html,fr,,,Hi,Salut\nPRODUCT,'2,title,fr,,,Mug,Tasse\n";

  it("stops before sending rows without their export, with what the file was compared with", async () => {
    shell.on("build_translation_import_plan", () => unbased);
    page();
    await importCsv(csv(UNBASED_FILE));
    const choice = await screen.findByTestId("unbased-choice");
    expect(within(choice).getByTestId("unbased-title").textContent).toBe(
      "Nothing sent yet: 1 row has no export of its own kept on this computer",
    );
    expect(within(choice).getByTestId("unbased-compared").textContent).toBe(
      "2 rows compared with the export of 2026-12-10 08:15 UTC, 1 row with the store alone.",
    );
    expect([button("send-based").textContent, button("send-every").textContent, button("cancel-send").textContent]).toEqual([
      "Send only the 2 rows edited against their export",
      "Send every row as the file has it (3 rows)",
      "Cancel",
    ]);
    expect(shell.count("start_bulk_import")).toBe(0);
    expect(shell.notifications).toEqual([]);
    expect(button("import").disabled).toBe(false);

    // Another choice on the page is another plan: the question goes with the old one.
    await choose("resource-type", "Collections");
    expect(screen.queryByTestId("unbased-choice")).toBeNull();
    expect(shell.count("start_bulk_import")).toBe(0);
  });

  it.each([
    {
      answer: "send-based",
      jsonl: '{"resourceId":"gid://shopify/Product/1"}',
      body: "Bulk Operation #40 · 1 resource · 1 row without its export not sent\n2 rows compared with the export of 2026-12-10 08:15 UTC, 1 row with the store alone.",
    },
    {
      answer: "send-every",
      jsonl: unbased.jsonl,
      body: "Bulk Operation #40 · 2 resources\n2 rows compared with the export of 2026-12-10 08:15 UTC, 1 row with the store alone.",
    },
    { answer: "cancel-send", jsonl: null, body: null },
  ])("the translator's answer $answer sends what it says", async ({ answer, jsonl, body }) => {
    shell.on("build_translation_import_plan", () => unbased);
    shell.on("start_bulk_import", () => op(40, "Created", { type: "Import" }));
    page();
    await importCsv(csv(UNBASED_FILE));
    await screen.findByTestId("unbased-choice");
    fireEvent.click(button(answer));
    if (jsonl === null) {
      await waitFor(() => expect(screen.queryByTestId("unbased-choice")).toBeNull());
      expect(shell.count("start_bulk_import")).toBe(0);
      expect(shell.notifications).toEqual([]);
      expect(screen.queryByTestId("history-page")).toBeNull();
      expect(button("import").disabled).toBe(false);
      return;
    }
    await screen.findByTestId("history-page");
    expect(shell.count("start_bulk_import")).toBe(1);
    expect(lastArgs("start_bulk_import")).toEqual({
      domain: store.domain, token: "shpat_x", mutationString: unbased.mutation, jsonlContent: jsonl,
      meta: { kind: "translations_import", resourceType: "PRODUCT", targetLocale: "fr" },
    });
    expect(shell.notifications).toEqual([{ title: "Translations import queued", body }]);
  });

  // Rows compared with another store's export are said before anything is
  // sent, in the words the products and collections pages use.
  const otherExport = { id: "o1", created: "2026-12-03T10:20:00Z", store: "other.myshopify.com", otherStore: true };
  it.each([
    {
      what: "another store's file",
      plan: plan({ ...unbased, basedLineCount: 2, unbasedRows: 0, storeOnlyRows: 0, comparedWith: [{ ...otherExport, rows: 3 }] }),
      line: "This file was exported from other.myshopify.com. Its rows are compared with that export: only the cells edited in them are written, to this store's resources of the same id.",
      compared: "3 rows compared with the export of other.myshopify.com of 2026-12-03 10:20 UTC.",
      unbasedChoice: false,
    },
    {
      what: "another store's row pasted beside rows without their export",
      plan: plan({
        ...unbased,
        comparedWith: [
          { id: "e1", created: "2026-12-10T08:15:00Z", store: store.domain, otherStore: false, rows: 1 },
          { ...otherExport, rows: 1 },
        ],
      }),
      line: "1 row of this file was exported from other.myshopify.com: only the cells edited in it are written, to this store's resources of the same id.",
      compared:
        "1 row compared with the export of 2026-12-10 08:15 UTC, 1 row with the export of other.myshopify.com of 2026-12-03 10:20 UTC, 1 row with the store alone.",
      unbasedChoice: true,
    },
  ])("says before sending that rows were compared with another store's export: $what", async ({ plan: p, line, compared, unbasedChoice }) => {
    shell.on("build_translation_import_plan", () => p);
    shell.on("start_bulk_import", () => op(41, "Created", { type: "Import" }));
    page();
    await importCsv(csv(UNBASED_FILE));
    const notice = await screen.findByTestId("base-notice");
    expect(within(notice).getByTestId("base-line").textContent).toBe(line);
    expect(within(notice).getByTestId("plan-base-notice").textContent).toBe(compared);
    // Said once, beside the store's name.
    expect(screen.queryByTestId("unbased-compared")).toBeNull();
    expect(screen.queryByTestId("unbased-choice") !== null).toBe(unbasedChoice);
    expect(shell.count("start_bulk_import")).toBe(0);
    if (!unbasedChoice) {
      expect(button("send-based").textContent).toBe("Send the 3 rows edited against their export");
    }
    fireEvent.click(button("send-based"));
    await screen.findByTestId("history-page");
    expect(shell.count("start_bulk_import")).toBe(1);
    expect(shell.notifications[0].body.split("\n")[1]).toBe(compared);
  });

  it("offers no partial send when no row was edited against its export", async () => {
    shell.on("build_translation_import_plan", () =>
      plan({ ...unbased, basedLineCount: 0, unbasedRows: 3, comparedWith: [], storeOnlyRows: 3 }),
    );
    page();
    await importCsv(csv(UNBASED_FILE));
    await screen.findByTestId("unbased-choice");
    expect(button("send-based").disabled).toBe(true);
    expect(button("send-based").textContent).toBe("No row has an export of its own to send against");
    expect(screen.getByTestId("unbased-compared").textContent).toBe("3 rows compared with the store alone.");
    expect(screen.getByTestId("unbased-title").textContent).toBe(
      "Nothing sent yet: 3 rows have no export of their own kept on this computer",
    );
  });

  it("a start whose reply was lost is not told as failed: the history is refreshed and the page says to check it", async () => {
    const lost =
      "The store may have started this import: its reply was lost after the request went out (stalled: no data received for 120 s). Check History before choosing the file again.";
    shell.on("build_translation_import_plan", () => plan({ unmatchedResources: [], missingDigestKeys: [], skippedEmpty: 0 }));
    shell.on("start_bulk_import", () => {
      throw lost;
    });
    page();
    await importCsv(csv(HEADER + "PRODUCT,'1,title,fr,,missing,Red,Rouge\n"));
    const alert = await screen.findByTestId("import-error");
    expect(alert.textContent).toContain(lost);
    expect(alert.hasAttribute("data-lost-reply")).toBe(true);
    await waitFor(() => expect(fetchBulkOperations).toHaveBeenCalledTimes(1));
    expect(shell.notifications).toEqual([]);
    expect(screen.queryByTestId("history-page")).toBeNull();
    fireEvent.click(within(alert).getByTestId("open-history"));
    await screen.findByTestId("history-page");
  });

  it("reports a refused start on the page and by notification", async () => {
    shell.on("build_translation_import_plan", () => plan({ unmatchedResources: [], missingDigestKeys: [], skippedEmpty: 0 }));
    shell.on("start_bulk_import", () => {
      throw "Staged upload rejected: nope";
    });
    page();
    await importCsv(csv(HEADER + "PRODUCT,'1,title,fr,,missing,Red,Rouge\n"));
    await waitFor(() => expect(errorLines()).toEqual(["Staged upload rejected: nope"]));
    await waitFor(() => expect(shell.notifications).toEqual([{ title: "Import failed", body: "Staged upload rejected: nope" }]));
    expect(within(screen.getByTestId("translations-card")).queryByTestId("export-error")).toBeNull();
    expect(fetchBulkOperations).not.toHaveBeenCalled();
  });
});
