// The interface itself, loaded by main.tsx once the page's own loading screen
// has painted.
import { StrictMode } from "react";
import { hydrateRoot } from "react-dom/client";
import { App } from "./app/App";
import { preloadPages } from "./app/routes";
import { createStoreController } from "./stores/storeController";

// The interface's code has been evaluated (start-up measurements).
performance.mark("quillnest:main");

// The frame after the first render is the first one that shows the interface;
// a User Timing mark records it for start-up measurements.
const firstFrame = new Promise<void>((resolve) =>
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      performance.mark("quillnest:first-paint");
      setTimeout(resolve, 0);
    }),
  ),
);

// The page's markup already shows the loading screen in the theme its first
// script chose (the saved one, or the system's); the interface starts in that
// same theme and takes the screen's elements over as they are, so nothing on
// screen changes and the beams already falling go on. The saved state (and
// the first screen it leads to) is read after that first frame, the other
// pages' code after that.
const controller = createStoreController({
  systemDark: document.documentElement.classList.contains("dark"),
  startAfter: firstFrame,
});
void firstFrame.then(() => setTimeout(() => void preloadPages(), 0));
// Settles once the interface has painted and asked for the saved state.
export const running: Promise<void> = firstFrame.then(() => new Promise((resolve) => setTimeout(resolve, 0)));

hydrateRoot(
  document.getElementById("root")!,
  <StrictMode>
    <App controller={controller} />
  </StrictMode>,
);
