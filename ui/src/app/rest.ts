// The interface beyond its loading screen, which the start-up brings in once
// that screen is on the window: the app, its store controller, the pages.
export { App } from "./App";
export { preloadPages } from "./routes";
export { createStoreController } from "../stores/storeController";
