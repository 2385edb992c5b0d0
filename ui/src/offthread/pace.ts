// Work on the page's thread that goes in many steps (a large call's parts,
// its answer's pieces and batches, a file's rows unpacked) lets a frame
// through between two steps only when none has come for a while: a frame
// between every two steps would cost the road a frame per step.
import { afterFrames } from "../lib/frames";

// Frames may be this far apart while the steps go on.
export const FRAME_GAP_MS = 50;
// The frames are watched this long after the last step.
const WATCH_MS = 1000;

// The page's clock and frames.
export interface Frames {
  now(): number;
  // `f` runs in the next frame.
  request(f: () => void): void;
  // Resolves after the next frame.
  next(): Promise<void>;
}

const pageFrames: Frames = {
  now: () => performance.now(),
  request: (f) => void requestAnimationFrame(f),
  next: () => afterFrames(1),
};

export class FramePace {
  private lastFrame = -Infinity;
  private watchedUntil = 0;
  private watching = false;

  // Without `frames` (tests without a window) each step is a task of its own.
  constructor(private frames: Frames | null = typeof requestAnimationFrame === "function" ? pageFrames : null) {}

  // Resolves at once when a frame came lately, else after the next frame.
  step(): Promise<void> {
    if (!this.frames) return nextTask();
    this.watch();
    return this.frames.now() - this.lastFrame < FRAME_GAP_MS ? Promise.resolve() : this.frames.next();
  }

  private watch() {
    const frames = this.frames!;
    this.watchedUntil = frames.now() + WATCH_MS;
    if (this.watching) return;
    this.watching = true;
    const tick = () => {
      this.lastFrame = frames.now();
      if (this.lastFrame < this.watchedUntil) frames.request(tick);
      else this.watching = false;
    };
    frames.request(tick);
  }
}

// A task of its own, that timers faked by a test do not hold back.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });
}
