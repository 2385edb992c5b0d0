// Every test file: timeouts that hold on a loaded or a two-core machine,
// where a page test's popovers and lists can take seconds to settle.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10000 });
