import { defineConfig } from "vitest/config";

// The window tests: one file at a time, each with its own launch.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 90000,
  },
});
