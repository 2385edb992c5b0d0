import { describe, expect, it } from "vitest";
import { counted, grouped, nounFor } from "./numbers";

describe("grouped", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [12601, "12,601"],
    [50402, "50,402"],
    [1234567, "1,234,567"],
    [-14001, "-14,001"],
    [2.9, "2"],
    [Number.MAX_SAFE_INTEGER, "9,007,199,254,740,991"],
  ])("%s → %s", (n, text) => {
    expect(grouped(n)).toBe(text);
  });

  it("does not follow the environment's locale", () => {
    const original = Number.prototype.toLocaleString;
    Number.prototype.toLocaleString = function () {
      return String(this.valueOf());
    };
    try {
      expect(grouped(50402)).toBe("50,402");
    } finally {
      Number.prototype.toLocaleString = original;
    }
  });
});

describe("counted", () => {
  it.each([
    [1, "product", undefined, "1 product"],
    [0, "product", undefined, "0 products"],
    [2, "collection", undefined, "2 collections"],
    [12601, "row", undefined, "12,601 rows"],
    [1, "resource", undefined, "1 resource"],
    [3, "entry", "entries", "3 entries"],
  ])("%s %s", (n, word, many, text) => {
    expect(counted(n, word, many)).toBe(text);
  });
});

describe("nounFor", () => {
  // Counts the backend wrote grouped reach the page as texts.
  it.each([
    ["1", "product"],
    ["0", "products"],
    ["1,204", "products"],
    ["", "products"],
    [1, "product"],
    [2, "products"],
  ] as const)("%j", (count, noun) => {
    expect(nounFor(count, "product")).toBe(noun);
  });
});
