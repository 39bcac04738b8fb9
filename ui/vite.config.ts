import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { frameScript } from "./build-tools/frame-script-plugin.ts";

const root = import.meta.dirname;
// CMake builds into its own tree; by hand the output lands in ui/dist.
const outDir = process.env.OSTRAKON_UI_OUT ?? resolve(root, "dist");

// The update server's host, as the build was configured (the same address
// the engine checks); "—" when the build has none.
function updateHost(url: string | undefined): string {
  if (!url) return "—";
  try {
    return new URL(url).host || "—";
  } catch {
    return "—";
  }
}

export default defineConfig({
  root,
  base: "/",
  define: { __UPDATE_HOST__: JSON.stringify(updateHost(process.env.OSTRAKON_UPDATE_URL)) },
  plugins: [react(), frameScript({ file: resolve(root, "src/conversation/frame-script.js") })],
  build: {
    outDir,
    emptyOutDir: true,
    // Every font is a file of the asset table: the host policy refuses data: fonts.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/app.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "test/**/*.test.{ts,tsx}"],
    setupFiles: [resolve(root, "test/setup.ts")],
    pool: "threads",
    // Generous: jsdom is slow, and CI machines are small and shared.
    testTimeout: 30000,
  },
});
