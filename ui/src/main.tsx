// The page's entry, kept small: the web view paints the page's own loading
// screen only once the document's scripts have run, so the interface's code
// (most of it framework) is fetched and run after that, without holding it.
import "./index.css";

export const started: Promise<unknown> = import("./boot");
