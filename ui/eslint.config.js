// Lint for the interface: TypeScript's recommended rules and React's hook
// rules, over the page's sources, its tests, benchmarks and build tools.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Plain scripts name their environment's globals; TypeScript checks the rest.
const browserGlobals = { document: "readonly", window: "readonly", parent: "readonly", ResizeObserver: "readonly" };
const nodeGlobals = { process: "readonly", console: "readonly" };

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs["recommended-latest"],
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // `const { a: _a, ...rest } = x` is how a field is left out of a copy.
      "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }],
    },
  },
  {
    // A component or hook past 150 lines does more than one thing: split it
    // into parts of one purpose (sections, menus, hooks, a reducer).
    files: ["src/**/*.{js,ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: { "max-lines-per-function": ["error", { max: 150, skipBlankLines: true, skipComments: true }] },
  },
  {
    // Its bytes stay as they are (every message frame's policy names its
    // hash), and it keeps to ES5: an empty catch is how it ignores a gone parent.
    files: ["src/conversation/frame-script.js"],
    languageOptions: { globals: browserGlobals },
    rules: {
      "no-empty": ["error", { allowEmptyCatch: true }],
      "@typescript-eslint/no-unused-vars": ["error", { caughtErrors: "none" }],
    },
  },
  { files: ["**/*.mjs", "eslint.config.js"], languageOptions: { globals: nodeGlobals } },
);
