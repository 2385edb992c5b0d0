// The page's entry, kept small. The interface's code (most of it framework)
// holds the page's thread while it is evaluated, and the web view paints the
// page's own loading screen over a few frames; so that code is fetched once
// those frames are out, and the screen reaches the window whole.
import "./index.css";
import { afterFrames } from "./lib/frames";

export const started: Promise<unknown> = afterFrames().then(() => import("./boot"));
