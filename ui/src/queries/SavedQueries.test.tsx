import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { TooltipProvider } from "../components/ui";
import { forgetOpenStores } from "../shell/store";
import { FakeShell } from "../test/fakeShell";
import { setUpPageTests } from "../test/pageTest";
import { defaultExportFilter } from "../export/filterRules";
import { SavedQueries } from "./SavedQueries";
import type { SavedQuery } from "./savedQueries";

setUpPageTests();

const KEY = "exportQueries_s1";
let shell: FakeShell;
beforeEach(() => {
  forgetOpenStores();
  shell = new FakeShell().install();
});

const bar = () =>
  render(
    <TooltipProvider>
      <SavedQueries storeId="s1" currentQuery={defaultExportFilter()} currentColumns={["title"]} onLoad={() => {}} />
    </TooltipProvider>,
  );

const listButton = () => screen.getByTestId("saved-queries-list");
const stored = () => ((shell.file.get(KEY) as SavedQuery[] | undefined) ?? []).map((q) => q.name);

async function typeAndSave(name: string) {
  if (!screen.queryByLabelText("Query name")) fireEvent.click(screen.getByTestId("save-current"));
  const field = await screen.findByLabelText("Query name");
  fireEvent.change(field, { target: { value: name } });
  fireEvent.keyDown(field, { key: "Enter" });
}

// A save that went through closes the name's box once the file holds it.
async function saved(name: string, reads: string) {
  await typeAndSave(name);
  await waitFor(() => expect(screen.queryByLabelText("Query name")).toBeNull());
  expect(listButton().textContent).toBe(reads);
}

describe("SavedQueries", () => {
  it("keeps a name with half of a pasted emoji as the file holds it, beside the one saved after it", async () => {
    bar();
    await saved("Sale \uD83D", "1 saved");
    await saved("Winter", "2 saved");
    expect(stored()).toEqual(["Sale \uFFFD", "Winter"]);
    // The same typed name is that entry: it is overwritten, not added.
    fireEvent.click(screen.getByTestId("save-current"));
    fireEvent.change(await screen.findByLabelText("Query name"), { target: { value: " Sale \uD83D" } });
    expect(screen.getByRole("button", { name: "Overwrite" })).toBeTruthy();
    fireEvent.click(listButton());
    expect((await screen.findByRole("button", { name: "Delete Sale \uFFFD" })).getAttribute("aria-label")).toBe("Delete Sale \uFFFD");
  });

  it("a save that fails says so, keeps the name to try again, and loses none of the entries saved before it", async () => {
    bar();
    await saved("Sale", "1 saved");

    shell.on("plugin:store|save", () => {
      throw "failed to write /home/ann/.config/com.quillnest.quillnest/stores.json: No space left on device";
    });
    await typeAndSave("Winter");
    // Said inside the box that stays open, without the file's path.
    const failure = await screen.findByTestId("saved-queries-error");
    expect(failure.textContent).toBe("The query “Winter” was not saved: failed to write the settings file: No space left on device");
    expect(screen.getAllByTestId("saved-queries-error")).toHaveLength(1);
    expect(failure.parentElement).toBe((screen.getByLabelText("Query name") as HTMLInputElement).parentElement);
    expect(listButton().textContent).toBe("1 saved");
    expect(stored()).toEqual(["Sale"]);
    expect((screen.getByLabelText("Query name") as HTMLInputElement).value).toBe("Winter");
    shell.on("plugin:store|save", () => {
      throw "No space left on device";
    });

    // A delete that fails puts the entry back.
    fireEvent.click(listButton());
    fireEvent.click(await screen.findByRole("button", { name: "Delete Sale" }));
    await waitFor(() =>
      expect(screen.getByTestId("saved-queries-error").textContent).toBe("The query “Sale” was not deleted: No space left on device"),
    );
    expect(listButton().textContent).toBe("1 saved");
    expect(stored()).toEqual(["Sale"]);

    shell.on("plugin:store|save", () => {});
    await saved("Winter", "2 saved");
    expect(screen.queryByTestId("saved-queries-error")).toBeNull();
    expect(stored()).toEqual(["Sale", "Winter"]);
  });
});
