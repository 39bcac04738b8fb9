import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The interface benchmarks: jsdom like the tests, one file at a time so the
// figures do not share the machine with each other.
const root = import.meta.dirname;
export default defineConfig({
  root,
  test: {
    environment: "jsdom",
    include: ["bench/**/*.bench.tsx"],
    setupFiles: [resolve(root, "test/setup.ts")],
    fileParallelism: false,
    testTimeout: 600000,
  },
});
