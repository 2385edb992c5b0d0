// The interface's start, loaded by main.tsx once the page's own loading
// screen has painted. It holds little beyond the framework: it takes that
// screen over (hydrates it) and paints it as the interface's first frame,
// and only then evaluates the rest of the interface, which is drawn beneath
// the same screen until its first screen has painted.
import { StrictMode, useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { hydrateRoot } from "react-dom/client";
import { LoadingScreen } from "./theme/LoadingScreen";
import { useCovered } from "./theme/useCovered";
import type { StoreController } from "./stores/storeController";

// The start's code has been evaluated (start-up measurements).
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

type Rest = typeof import("./app/rest");
interface Started {
  rest: Rest;
  controller: StoreController;
}

// The page's first script chose the screen's theme (the saved one, or the
// system's); the interface starts in it. The saved state is read once the
// rest has arrived, after the first frame.
const systemDark = document.documentElement.classList.contains("dark");
let arrivedAlready: Started | null = null;
const arrived: Promise<Started> = firstFrame
  .then(() => import("./app/rest"))
  .then((rest) => (arrivedAlready = { rest, controller: rest.createStoreController({ systemDark }) }));
arrived.catch((e: unknown) => console.error("[boot] the interface did not load:", e));

// Settles once the interface has painted and its rest has arrived (which
// asks for the saved state as it mounts).
export const running: Promise<void> = arrived.then(() => new Promise((resolve) => setTimeout(resolve, 0)));
// The other pages' code, once the first screen is on its way.
void running.then(
  () => setTimeout(() => void arrivedAlready?.rest.preloadPages(), 0),
  () => {},
);

const waiting = { loading: true, dark: systemDark };
const before = { subscribe: () => () => {}, getState: () => waiting };

// The loading screen, the same element from the page's markup to the first
// screen (so its beams never restart), above the interface once that is in.
function Start() {
  const [started, setStarted] = useState(() => arrivedAlready);
  // The screen is the interface's now (start-up measurements).
  useLayoutEffect(() => void performance.mark("quillnest:hydrated"), []);
  useEffect(() => {
    let live = true;
    void arrived.then((s) => live && setStarted(s));
    return () => {
      live = false;
    };
  }, []);
  const source = started?.controller ?? before;
  const { loading, dark } = useSyncExternalStore(source.subscribe, source.getState, source.getState);
  const covered = useCovered(loading);
  return (
    <>
      {started && <started.rest.App controller={started.controller} screenAbove />}
      {covered && <LoadingScreen dark={dark} className={loading ? undefined : "pointer-events-none"} />}
    </>
  );
}

hydrateRoot(
  document.getElementById("root")!,
  <StrictMode>
    <Start />
  </StrictMode>,
);
