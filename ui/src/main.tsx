// The page's entry, kept small: the web view paints the page's own loading
// screen only once the document's scripts have run, so the interface's code
// (most of it framework) is fetched and run after that first frame.
import "./index.css";

// A hidden page gets no frames; the timer then goes on without one.
const afterFirstFrame = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      setTimeout(resolve, 0);
    });
  });

export const started: Promise<unknown> = afterFirstFrame().then(() => import("./boot"));
