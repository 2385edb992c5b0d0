// How long the loading screen stays: while the saved state loads, and for the
// frames the web view takes to paint the first screen after it (uncovered,
// the window would show the bare background meanwhile).
import { createContext, useEffect, useState } from "react";
import { afterFrames } from "../lib/frames";

export function useCovered(loading: boolean): boolean {
  const [covered, setCovered] = useState(loading);
  useEffect(() => {
    if (loading) {
      setCovered(true);
      return;
    }
    let live = true;
    void afterFrames().then(() => live && setCovered(false));
    return () => {
      live = false;
    };
  }, [loading]);
  return covered;
}

// True where the loading screen is drawn above the interface (by the page's
// start-up, which drew it before the interface's code had arrived), so the
// root route leaves it out.
export const ScreenDrawnAbove = createContext(false);
