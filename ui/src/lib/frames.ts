// The web view paints a new screen over a few frames; what must wait for a
// screen to be on the window whole waits for them.
export const PAINT_FRAMES = 3;

// Resolves once `count` more frames have been drawn, in the task after the
// last; a hidden page gets no frames, so it resolves at once, or as soon as
// the page is hidden.
export function afterFrames(count = PAINT_FRAMES): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === "hidden") return resolve();
    const hidden = () => {
      if (document.visibilityState === "hidden") resolve();
    };
    document.addEventListener("visibilitychange", hidden);
    const frame = (left: number) => {
      if (left > 0) return void requestAnimationFrame(() => frame(left - 1));
      document.removeEventListener("visibilitychange", hidden);
      setTimeout(resolve, 0);
    };
    frame(count);
  });
}
