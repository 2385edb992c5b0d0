// How long a test may run before it counts as hung, and how long a wait for
// the page may last. Both are far beyond what a loaded two-core machine takes:
// a test fails on what the page shows, never for being slow.
export const TEST_LIMIT_MS = 120_000;
export const WAIT_LIMIT_MS = 60_000;
