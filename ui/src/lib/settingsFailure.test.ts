import { describe, expect, it } from "vitest";
import { withoutPaths } from "./settingsFailure";

describe("withoutPaths", () => {
  it.each([
    ["No space left on device", "No space left on device"],
    [
      "failed to write /home/ann/.config/com.quillnest.quillnest/stores.json: Read-only file system (os error 30)",
      "failed to write the settings file: Read-only file system (os error 30)",
    ],
    ["cannot rename '/tmp/q/stores.json.tmp' to '/tmp/q/stores.json'", "cannot rename the settings file to the settings file"],
    ["quota 1/2 used", "quota 1/2 used"],
    ["see https://example.com/a/b", "see https://example.com/a/b"],
  ])("%s", (reason, said) => {
    expect(withoutPaths(reason)).toBe(said);
  });
});
