import { afterEach, describe, expect, it, vi } from "vitest";
import { PAINT_FRAMES, afterFirstPaint, afterFrames } from "./frames";

// Frames drawn by hand: each call of `draw` runs the callbacks asked for so far.
function handFrames() {
  let waiting: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    waiting.push(cb);
    return waiting.length;
  });
  return {
    async draw() {
      const now = waiting;
      waiting = [];
      for (const cb of now) cb(performance.now());
      // The task after the frame, where the waits look again.
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
  };
}

const state = (p: Promise<void>) => {
  let done = false;
  void p.then(() => (done = true));
  return () => done;
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("waiting for the page's frames", () => {
  it.each<[string, number | null, number]>([
    // The paint is reported in the frame that made it: the wait ends in the task after it.
    ["paint timing reported in the first frame", 1, 1],
    ["paint timing reported in the second frame", 2, 2],
    ["already painted when asked", 0, 0],
    // A web view without paint timing would otherwise never start the interface.
    ["no paint timing at all", null, PAINT_FRAMES],
  ])("afterFirstPaint: %s", async (_, paintedAt, frames) => {
    const frame = handFrames();
    let drawn = 0;
    vi.spyOn(performance, "getEntriesByName").mockImplementation(((name: string) =>
      name === "first-contentful-paint" && paintedAt !== null && drawn >= paintedAt ? [{}] : []) as never);
    const done = state(afterFirstPaint());
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (; drawn < frames; ) {
      expect(done()).toBe(false);
      drawn++;
      await frame.draw();
    }
    expect(done()).toBe(true);
  });

  it("afterFrames waits for as many frames as asked, and a hidden page for none", async () => {
    const frame = handFrames();
    const done = state(afterFrames(2));
    await frame.draw();
    expect(done()).toBe(false);
    await frame.draw();
    expect(done()).toBe(true);

    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const hidden = state(afterFirstPaint());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(hidden()).toBe(true);
  });
});
