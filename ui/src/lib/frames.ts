// The web view paints a new screen over a few frames; what must wait for a
// screen to be on the window whole waits for them.
export const PAINT_FRAMES = 3;

// Resolves once `count` more frames have been drawn, in the task after the
// last; a hidden page gets no frames, so it resolves at once, or as soon as
// the page is hidden.
export function afterFrames(count = PAINT_FRAMES): Promise<void> {
  return eachFrame((frame) => frame >= count);
}

const painted = () =>
  typeof performance.getEntriesByName === "function" && performance.getEntriesByName("first-contentful-paint").length > 0;

// Resolves in the task right after the frame that first painted the page's
// content: its first frame is on its way to the window, and nothing waits
// for the frames after it. A web view that reports no paint timing is given
// PAINT_FRAMES frames.
export function afterFirstPaint(): Promise<void> {
  return eachFrame((frame) => painted() || frame >= PAINT_FRAMES);
}

// Asks `done(frames drawn so far)` now and in the task after each frame
// until it says yes (or the page is hidden).
function eachFrame(done: (frame: number) => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === "hidden") return resolve();
    const hidden = () => {
      if (document.visibilityState === "hidden") finish();
    };
    const finish = () => {
      document.removeEventListener("visibilitychange", hidden);
      resolve();
    };
    document.addEventListener("visibilitychange", hidden);
    const ask = (frame: number) => {
      if (done(frame)) return finish();
      requestAnimationFrame(() => setTimeout(() => ask(frame + 1), 0));
    };
    ask(0);
  });
}
