import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { TooltipProvider } from "../components/ui";
import { forgetOpenStores } from "../shell/store";
import { setUpPageTests } from "../test/pageTest";
import { SavedQueries } from "../queries/SavedQueries";
import { AttributePicker } from "./AttributePicker";
import { ColumnPicker, columnCountText, differsFromDefaults, toggleGroup } from "./ColumnPicker";
import { productColumns } from "./columns";
import { defaultExportFilter, productFilterFields, quantityOperators } from "./filterRules";

setUpPageTests();

const inventory = productColumns.filter((c) => c.group === "Inventory");

describe("column choice", () => {
  it("toggles a group and tells the selection from the defaults", () => {
    expect(toggleGroup(["title"], inventory)).toEqual(["title", "totalInventory", "variantsCount"]);
    expect(toggleGroup(["variantsCount", "title"], inventory)).toEqual(["variantsCount", "title", "totalInventory"]);
    expect(toggleGroup(["totalInventory", "title", "variantsCount"], inventory)).toEqual(["title"]);
    expect(columnCountText(1, 1)).toBe("1 of 1 column");
    expect(columnCountText(7, 31)).toBe("7 of 31 columns");
    expect(differsFromDefaults(["a", "b"], ["b", "a"])).toBe(false);
    expect(differsFromDefaults(["a"], ["a", "b"])).toBe(true);
    expect(differsFromDefaults(["a", "c"], ["a", "b"])).toBe(true);
  });

  function Picker({ initial }: { initial: string[] }) {
    const [value, setValue] = useState(initial);
    return (
      <>
        <ColumnPicker value={value} onChange={setValue} />
        <output data-testid="keys">{value.join(",")}</output>
      </>
    );
  }

  it("appends chosen entries, fills and clears sections, and resets to the defaults", async () => {
    render(<Picker initial={["title"]} />);
    fireEvent.click(screen.getByText("Reset"));
    expect(screen.getByTestId("keys").textContent).toBe("title,handle,vendor,productType,status,totalInventory,price");
    expect(screen.queryByText("Reset")).toBeNull();
    fireEvent.click(screen.getByTestId("column-picker"));
    expect(await screen.findByPlaceholderText("Search columns…")).toBeTruthy();
    // The list marks what is chosen, for the pointer as for assistive technology.
    const sku = () => screen.getByText("SKU").closest("[cmdk-item]")!;
    expect(sku().getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByText("SKU"));
    expect(screen.getByTestId("keys").textContent?.endsWith(",sku")).toBe(true);
    expect(sku().getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByText("SKU"));
    expect(screen.getByTestId("keys").textContent?.includes("sku")).toBe(false);
    expect(sku().getAttribute("aria-checked")).toBe("false");
    const groupButtons = screen.getAllByRole("button", { name: "all" });
    fireEvent.click(groupButtons[1]); // Inventory: totalInventory is chosen, variantsCount is added
    expect(screen.getByTestId("keys").textContent?.endsWith(",price,variantsCount")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByTestId("keys").textContent).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Select all" }));
    expect(screen.getByTestId("keys").textContent?.split(",")).toEqual(productColumns.map((c) => c.key));
  });
});

describe("AttributePicker", () => {
  it("shows a lone option as text, and a search box only past six options", async () => {
    const { rerender } = render(<AttributePicker options={[{ name: "=", label: "is" }]} value="=" onChange={() => {}} />);
    expect(screen.getByText("is").tagName).toBe("SPAN");
    rerender(<AttributePicker options={[]} value={undefined} onChange={() => {}} />);
    expect(screen.getByText("Select…")).toBeTruthy();

    const onChange = vi.fn();
    rerender(
      <TooltipProvider>
        <AttributePicker options={quantityOperators} value=">=" onChange={onChange} title="Operator" />
      </TooltipProvider>,
    );
    const chosen = quantityOperators.find((o) => o.name === ">=")!.label;
    // The name carries the choice.
    fireEvent.click(screen.getByRole("button", { name: `Operator: ${chosen}` }));
    await screen.findByText("greater than");
    expect(screen.queryByPlaceholderText("Search attributes…")).toBeNull();
    expect(screen.getAllByRole("option").filter((o) => o.getAttribute("aria-checked") === "true").map((o) => o.textContent)).toEqual([chosen]);
    fireEvent.click(screen.getByText("less than"));
    expect(onChange).toHaveBeenCalledWith("<");

    rerender(
      <TooltipProvider>
        <AttributePicker
          options={[
            { label: "Product", options: productFilterFields },
            { label: "Metafields", options: [{ name: "metafields.custom.material", label: "Custom · Material" }] },
          ]}
          value="metafields.custom.material"
          onChange={() => {}}
          title="Field"
        />
      </TooltipProvider>,
    );
    expect(screen.getByText("MF")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Field: Custom · Material" }));
    expect(await screen.findByPlaceholderText("Search attributes…")).toBeTruthy();
    expect(screen.getByText("custom.material")).toBeTruthy();
  });
});

describe("SavedQueries", () => {
  beforeEach(() => {
    forgetOpenStores();
    const data = new Map<string, unknown>([["exportQueries_s1", [{ id: "a", name: "Sale", query: defaultExportFilter(), columns: ["title"] }]]]);
    window.__QUILLNEST__ = {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        if (cmd === "plugin:store|load") return 1;
        const key = args.key as string;
        if (cmd === "plugin:store|get") return data.has(key) ? [data.get(key), true] : [null, false];
        if (cmd === "plugin:store|set") data.set(key, args.value);
        return null;
      },
    };
  });

  it("offers to overwrite an entry of the same name and loads an entry into the page", async () => {
    const onLoad = vi.fn();
    render(<SavedQueries storeId="s1" currentQuery={defaultExportFilter()} currentColumns={["vendor"]} onLoad={onLoad} />);
    await waitFor(() => expect(screen.getByTestId("saved-queries-list").textContent).toBe("1 saved"));
    fireEvent.click(screen.getByTestId("save-current"));
    const name = await screen.findByPlaceholderText("e.g. Active apparel");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Sale " } });
    expect(screen.getByRole("button", { name: "Overwrite" })).toBeTruthy();
    fireEvent.change(name, { target: { value: "sale" } });
    fireEvent.keyDown(name, { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("saved-queries-list").textContent).toBe("2 saved"));
    await waitFor(() => expect(screen.queryByPlaceholderText("e.g. Active apparel")).toBeNull());
    fireEvent.click(screen.getByTestId("saved-queries-list"));
    fireEvent.click(await screen.findByText("Sale"));
    expect(onLoad).toHaveBeenCalledWith(defaultExportFilter(), ["title"]);
  });
});
