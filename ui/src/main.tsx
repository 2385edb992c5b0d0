// The page's entry, kept small. The interface's code (most of it framework)
// holds the page's thread while it is evaluated; so it is evaluated once the
// page's own loading screen has painted, and the frames that bring that
// screen to the window go on beside it.
import "./index.css";
import { afterFirstPaint } from "./lib/frames";

export const started: Promise<unknown> = afterFirstPaint()
  .then(() => import("./boot"))
  .then((boot) => boot.running);
