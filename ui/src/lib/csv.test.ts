import { describe, expect, it } from "vitest";
import fixtureText from "../fixtures/typed_csv_cells.csv?raw";
import fixtureCells from "../fixtures/typed_csv_cells.json?raw";
import { decodeCsvBytes, parseCsv } from "./csv";

const parsed = (text: string) => {
  const r = parseCsv(text);
  return [r.headers, ...r.rows];
};

describe("parseCsv over the backend's own file", () => {
  const expected = (JSON.parse(fixtureCells) as { rows: string[][] }).rows;
  const bytes = new TextEncoder().encode(fixtureText);

  it("gives back every cell the writer wrote", () => {
    expect(fixtureText).toContain("\r\n");
    expect(parsed(decodeCsvBytes(bytes))).toEqual(expected);
  });

  it("drops a leading byte-order mark, so the first header reads plainly", () => {
    const withBom = new Uint8Array([0xef, 0xbb, 0xbf, ...bytes]);
    const r = parseCsv(decodeCsvBytes(withBom));
    expect(r.headers[0]).toBe("title");
    expect([r.headers, ...r.rows]).toEqual(expected);
  });

  it("turns malformed bytes into U+FFFD and goes on", () => {
    const bad = new Uint8Array([...new TextEncoder().encode("a,b\nx"), 0xff, 0xc3, ...new TextEncoder().encode(",y\n")]);
    expect(parseCsv(decodeCsvBytes(bad))).toEqual({ headers: ["a", "b"], rows: [["x\ufffd\ufffd", "y"]] });
  });
});

describe("parseCsv", () => {
  it.each<[string, string, string[][]]>([
    ["the empty text", "", []],
    ["only line ends", "\n\r\n\r\n", []],
    ["no final line end", "a,b\n1,2", [["a", "b"], ["1", "2"]]],
    ["LF", "a,b\n1,2\n", [["a", "b"], ["1", "2"]]],
    ["CR LF", "a,b\r\n1,2\r\n", [["a", "b"], ["1", "2"]]],
    ["CR alone", "a,b\r1,2\r", [["a", "b"], ["1", "2"]]],
    ["a header and a line end", "a,b\n", [["a", "b"]]],
    ["empty lines anywhere", "\n\na,b\n\n1,2\n\n\n", [["a", "b"], ["1", "2"]]],
    ["a line of one comma", "a\n,\n", [["a"], ["", ""]]],
    ["a line of two quotes", 'a\n""\nb\n', [["a"], ["b"]]],
    ["two quotes before the header", '""\na\n', [["a"]]],
    ["doubled quotes in a quoted cell", 'h\n"say ""hi"""\n', [["h"], ['say "hi"']]],
    ["a comma in a quoted cell", 'h,i\n"a,b",c\n', [["h", "i"], ["a,b", "c"]]],
    ["a cell over two lines", 'h,i\n"one\ntwo",x\nlast,y\n', [["h", "i"], ["one\ntwo", "x"], ["last", "y"]]],
    ["CR LF inside quotes stays", 'h\n"a\r\nb"\n', [["h"], ["a\r\nb"]]],
    ["spaces are kept", " a , b \n", [[" a ", " b "]]],
    ["a comma at the very end", "a,b,", [["a", "b", ""]]],
    ["an unclosed quote runs to the end", 'x,"abc\ndef', [["x", "abc\ndef"]]],
    ["a quote inside a cell opens a section", 'ab"c,d"e\n', [["abc,de"]]],
    ["two quotes outside a section add nothing", 'a""b,c\n', [["ab", "c"]]],
    ["semicolons and tabs are ordinary", "a;b\tc\n", [["a;b\tc"]]],
    ["rows keep their own lengths", "a,b,c\n1\n1,2,3,4\n", [["a", "b", "c"], ["1"], ["1", "2", "3", "4"]]],
    ["a quote last in the text", 'a,"b"', [["a", "b"]]],
  ])("%s", (_name, text, rows) => {
    expect(parsed(text)).toEqual(rows.length ? rows : [[]]);
    if (!rows.length) expect(parseCsv(text)).toEqual({ headers: [], rows: [] });
  });
});
