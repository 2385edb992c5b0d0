/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { TEST_LIMIT_MS } from "./src/test/limits";

// Asked for in the page's head. The interface font's Latin face, so it
// arrives with the scripts instead of after the first style pass (which
// would hold back the first paint of text); and the interface's code (its
// start and the rest it brings in after the first frame, with the chunks
// they import), fetched (not run) while the page parses, so that each runs
// the moment it is wanted instead of waiting for its fetch behind the
// loading screen's first frames.
function preloadFirstNeeds(): Plugin {
  return {
    name: "quillnest-preload-first-needs",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle = ctx.bundle ?? {};
        const files = Object.keys(bundle);
        const font = files.find((f) => /geist-latin-wght-normal-[^/]*\.woff2$/.test(f));
        const scripts = new Set<string>();
        const add = (file: string) => {
          const chunk = bundle[file];
          if (scripts.has(file) || chunk?.type !== "chunk" || chunk.isEntry) return;
          scripts.add(file);
          chunk.imports.forEach(add);
        };
        files.filter((f) => /(^|\/)(boot|rest)-[^/]*\.js$/.test(f)).forEach(add);
        return [
          ...(font ? [{ rel: "preload", href: `/${font}`, as: "font", type: "font/woff2", crossorigin: "" }] : []),
          ...[...scripts].map((f) => ({ rel: "preload", href: `/${f}`, as: "script", crossorigin: "" })),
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
