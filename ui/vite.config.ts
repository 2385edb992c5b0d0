/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { TEST_LIMIT_MS } from "./src/test/limits";

// Asked for in the page's head. The interface font's Latin face, so it
// arrives with the scripts instead of after the first style pass (which
// would hold back the first paint of text); and the interface's own code,
// fetched (not run) while the page parses, so that it runs the moment the
// loading screen has painted instead of waiting for its fetch behind that
// screen's first frames.
function preloadFirstNeeds(): Plugin {
  return {
    name: "quillnest-preload-first-needs",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        const font = files.find((f) => /geist-latin-wght-normal-[^/]*\.woff2$/.test(f));
        const boot = files.find((f) => /(^|\/)boot-[^/]*\.js$/.test(f));
        return [
          ...(font ? [{ rel: "preload", href: `/${font}`, as: "font", type: "font/woff2", crossorigin: "" }] : []),
          ...(boot ? [{ rel: "preload", href: `/${boot}`, as: "script", crossorigin: "" }] : []),
        ].map((attrs) => ({ tag: "link", attrs, injectTo: "head" as const }));
      },
    },
  };
}

// The .ts tests of code that talks to the window's bridge or store file.
const testsWithWindow = [
  "src/lib/frames.test.ts",
  "src/offthread/offthread.test.ts",
  "src/queries/savedQueries.test.ts",
  "src/shell/shell.test.ts",
  "src/stores/pendingPhases.test.ts",
  "src/stores/storeController.test.ts",
];

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadFirstNeeds()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    target: "es2022",
    // Everything is served from the executable; small files stay separate.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    projects: [
      {
        extends: true,
        test: { name: "pages", environment: "jsdom", include: ["src/**/*.test.tsx", ...testsWithWindow], setupFiles: ["src/test/setup.ts"] },
      },
      // Plain functions need no document: no jsdom, no testing library.
      { extends: true, test: { name: "logic", environment: "node", include: ["src/**/*.test.ts"], exclude: testsWithWindow } },
    ],
  },
});
