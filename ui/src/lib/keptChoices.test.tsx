import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { KeptChoicesProvider, useKeptChoice } from "./keptChoices";

describe("useKeptChoice", () => {
  it("keeps each key's choice apart: another store's columns never come along, and each comes back as left", () => {
    const wrapper = ({ children }: { children: ReactNode }) => <KeptChoicesProvider>{children}</KeptChoicesProvider>;
    const view = renderHook(({ store }) => useKeptChoice<string[]>(`export.${store}.columns`, () => ["title"]), {
      wrapper,
      initialProps: { store: "a" },
    });
    act(() => view.result.current[1]((c) => [...c, "metafields.custom.material"]));
    expect(view.result.current[0]).toEqual(["title", "metafields.custom.material"]);

    view.rerender({ store: "b" });
    expect(view.result.current[0]).toEqual(["title"]);
    act(() => view.result.current[1](["vendor"]));

    view.rerender({ store: "a" });
    expect(view.result.current[0]).toEqual(["title", "metafields.custom.material"]);
    view.rerender({ store: "b" });
    expect(view.result.current[0]).toEqual(["vendor"]);

  });
});
