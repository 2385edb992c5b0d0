import { describe, expect, it } from "vitest";
import { FRAME_GAP_MS, FramePace, type Frames } from "./pace";

// A page whose clock moves only when told and whose frames come only when
// drawn.
function fakePage() {
  let now = 0;
  let requested: (() => void)[] = [];
  let waiting: (() => void)[] = [];
  const frames: Frames = {
    now: () => now,
    request: (f) => void requested.push(f),
    next: () => new Promise<void>((resolve) => waiting.push(resolve)),
  };
  return {
    frames,
    pass: (ms: number) => void (now += ms),
    draw() {
      const [callbacks, woken] = [requested, waiting];
      requested = [];
      waiting = [];
      for (const f of callbacks) f();
      for (const w of woken) w();
    },
    requested: () => requested.length,
  };
}

// Whether the step settled once what is queued has run.
async function settled(step: Promise<void>): Promise<boolean> {
  let done = false;
  void step.then(() => (done = true));
  for (let k = 0; k < 5; k++) await Promise.resolve();
  return done;
}

describe("a frame let through between steps", () => {
  it("waits for a frame only when none has come for a while", async () => {
    const page = fakePage();
    const pace = new FramePace(page.frames);
    const first = pace.step();
    expect(await settled(first)).toBe(false);
    page.draw();
    expect(await settled(first)).toBe(true);

    const cases: [string, number, boolean][] = [
      ["right after a frame", 0, true],
      ["a while after it, within the gap", FRAME_GAP_MS - 1, true],
      ["once the gap has passed", 1, false],
    ];
    for (const [when, ms, atOnce] of cases) {
      page.pass(ms);
      expect(await settled(pace.step()), when).toBe(atOnce);
    }
    page.draw();
    expect(await settled(pace.step()), "after the frame it waited for").toBe(true);
  });

  it("stops watching the frames a while after the last step, and watches again at the next", async () => {
    const page = fakePage();
    const pace = new FramePace(page.frames);
    void pace.step();
    for (let k = 0; k < 100 && page.requested() > 0; k++) {
      page.pass(20);
      page.draw();
    }
    expect(page.requested()).toBe(0);
    page.pass(FRAME_GAP_MS);
    expect(await settled(pace.step()), "the last frame seen is gone").toBe(false);
    expect(page.requested()).toBe(1);
  });
});
