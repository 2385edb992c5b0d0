// Every test file that has a page: waits as long as a loaded machine needs
// (limits.ts), and a query that fails while a wait retries it writes no markup.
import { configure, getConfig, type Config } from "@testing-library/dom";
import { WAIT_LIMIT_MS } from "./limits";

// Set by the library while a wait runs its callback (not in its types).
const retrying = () => (getConfig() as Config & { _disableExpensiveErrorDiagnostics?: boolean })._disableExpensiveErrorDiagnostics === true;

const withMarkup = getConfig().getElementError;
configure({
  asyncUtilTimeout: WAIT_LIMIT_MS,
  // A wait retries its query on every change of the page and keeps only the
  // last failure, which it dresses with the page's markup when it gives up:
  // the markup of every earlier retry was written for nothing.
  getElementError(message, container) {
    if (!retrying()) return withMarkup(message, container);
    const error = new Error(message ?? "");
    error.name = "TestingLibraryElementError";
    return error;
  },
});
