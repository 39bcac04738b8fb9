import { defineConfig } from "vitest/config";

// The interface in the real window (bench/ui_window_bench.sh): one long run
// in node that drives the window through WebKitWebDriver.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/window/**/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 3600000,
    hookTimeout: 600000,
  },
});
