import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import app from "./vite.config.ts";

// The interface benchmarks: jsdom like the tests, with the build's own
// defines and plugins (the frame script, the update host), one file at a
// time so the figures do not share the machine with each other.
const root = import.meta.dirname;
export default defineConfig({
  root,
  define: app.define,
  plugins: app.plugins,
  test: {
    environment: "jsdom",
    include: ["bench/**/*.bench.tsx"],
    setupFiles: [resolve(root, "test/setup.ts")],
    fileParallelism: false,
    testTimeout: 600000,
  },
});
