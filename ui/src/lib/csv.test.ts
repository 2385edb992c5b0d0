import { describe, expect, it } from "vitest";
import fixtureText from "../fixtures/typed_csv_cells.csv?raw";
import fixtureCells from "../fixtures/typed_csv_cells.json?raw";
import { decodeCsvBytes, parseCsv } from "./csv";

const decoded = (bytes: Uint8Array) => {
  const d = decodeCsvBytes(bytes);
  if (!d.ok) throw new Error(d.error);
  return d.text;
};
const utf8 = (text: string) => new TextEncoder().encode(text);

const parsed = (text: string) => {
  const r = parseCsv(text);
  return [r.headers, ...r.rows];
};

describe("parseCsv over the backend's own file", () => {
  const expected = (JSON.parse(fixtureCells) as { rows: string[][] }).rows;
  const bytes = new TextEncoder().encode(fixtureText);

  it("gives back every cell the writer wrote", () => {
    expect(fixtureText).toContain("\r\n");
    const r = parseCsv(decoded(bytes));
    expect(r.unclosedQuoteLine).toBeUndefined();
    expect([r.headers, ...r.rows]).toEqual(expected);
  });

  it("drops a leading byte-order mark, so the first header reads plainly", () => {
    const withBom = new Uint8Array([0xef, 0xbb, 0xbf, ...bytes]);
    const r = parseCsv(decoded(withBom));
    expect(r.headers[0]).toBe("title");
    expect([r.headers, ...r.rows]).toEqual(expected);
  });
});

describe("decodeCsvBytes refuses what is not UTF-8", () => {
  const refusal = (line: number) =>
    `CSV is not UTF-8 text (first invalid byte on line ${line}). Save it as CSV UTF-8 and choose it again.`;
  it.each<[string, number[], number]>([
    // "Café crème" as a spreadsheet saves it in Windows-1252: é and è are single bytes.
    ["a Windows-1252 file", [...utf8("title,id\r\n"), ...utf8("Caf"), 0xe9, ...utf8(" cr"), 0xe8, ...utf8("me,1\r\n")], 2],
    ["a stray byte on the first line", [...utf8("a,b"), 0xff, ...utf8("\n")], 1],
    ["a sequence cut at the end", [...utf8("a\nb\rc\r\nd,"), 0xc3], 4],
    ["an overlong form", [...utf8("a\n"), 0xc0, 0xaf], 2],
    ["an encoded surrogate", [...utf8("a\n\n"), 0xed, 0xa0, 0x80], 3],
    ["a code point above U+10FFFF", [0xf4, 0x90, 0x80, 0x80], 1],
  ])("%s", (_name, bytes, line) => {
    expect(decodeCsvBytes(new Uint8Array(bytes))).toEqual({ ok: false, error: refusal(line) });
  });

  it("reads every well-formed sequence, a byte-order mark dropped", () => {
    const text = "Caf\u00e9 cr\u00e8me,\u20ac,\u{1f355}\n";
    expect(decodeCsvBytes(new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(text)]))).toEqual({ ok: true, text });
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
    ["a quote inside a cell is a letter", '12" pizza,x\n', [['12" pizza', "x"]]],
    ["quotes inside cells never open a section", 'ab"c,d"e\n', [['ab"c', 'd"e']]],
    ["two quotes inside a cell stay", 'a""b,c\n', [['a""b', "c"]]],
    ["a quote after a closed section is a letter", '"a"b"c,d\n', [['ab"c', "d"]]],
    ["a quote after spaces is a letter", ' "a,b"\n', [[' "a', 'b"']]],
    ["semicolons and tabs are ordinary", "a;b\tc\n", [["a;b\tc"]]],
    ["rows keep their own lengths", "a,b,c\n1\n1,2,3,4\n", [["a", "b", "c"], ["1"], ["1", "2", "3", "4"]]],
    ["a quote last in the text", 'a,"b"', [["a", "b"]]],
  ])("%s", (_name, text, rows) => {
    expect(parsed(text)).toEqual(rows.length ? rows : [[]]);
    expect(parseCsv(text).unclosedQuoteLine).toBeUndefined();
    if (!rows.length) expect(parseCsv(text)).toEqual({ headers: [], rows: [] });
  });

  // The line an editor shows the opening quote on.
  it.each<[string, string, number]>([
    ["on line 3 of 5", 'h,i\na,b\nc,"open\nd,e\nf,g\n', 3],
    ["after a quoted cell over two lines", 'h\n"one\r\ntwo"\n"x', 4],
    ["after CR line ends", 'h\rx\r"y', 3],
    ["on the first line", '"h', 1],
    ["at the start of a later cell", 'x,"abc\ndef', 1],
  ])("an unclosed quote %s is reported", (_name, text, line) => {
    expect(parseCsv(text).unclosedQuoteLine).toBe(line);
  });
});
