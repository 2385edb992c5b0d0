/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { TEST_LIMIT_MS } from "./src/test/limits";

// The interface font's Latin face is asked for in the page's head, so it
// arrives with the scripts instead of after the first style pass (which
// would hold back the first paint of text).
function preloadLatinFont(): Plugin {
  return {
    name: "quillnest-preload-latin-font",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const font = Object.keys(ctx.bundle ?? {}).find((f) => /geist-latin-wght-normal-[^/]*\.woff2$/.test(f));
        if (!font) return [];
        return [{
          tag: "link",
          attrs: { rel: "preload", href: `/${font}`, as: "font", type: "font/woff2", crossorigin: "" },
          injectTo: "head",
        }];
      },
    },
  };
}

// The .ts tests of code that talks to the window's bridge or store file.
const testsWithWindow = [
  "src/queries/savedQueries.test.ts",
  "src/shell/shell.test.ts",
  "src/stores/pendingPhases.test.ts",
  "src/stores/storeController.test.ts",
];

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadLatinFont()],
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
