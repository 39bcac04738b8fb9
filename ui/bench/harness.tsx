// Mounting for the benchmarks. They run React's production build, the one
// the window ships, which has no act(): the page renders as in a browser,
// on React's own scheduler, and `until` lets that scheduler and the fake
// engine's replies run between its checks.
import { configure } from "@testing-library/dom";
import type { ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll } from "vitest";
import { Providers } from "../test/app-harness";
import { layOut } from "./mail-data";
import { record, type Figure } from "./measure";

// The test harness routes events through act(); here they are plain events.
configure({ eventWrapper: (cb) => cb(), asyncWrapper: (cb) => cb() });

/** Renders `ui` inside the interface's providers; the result unmounts it. */
export function mount(ui: ReactNode): () => void {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  root.render(<Providers>{ui}</Providers>);
  return () => {
    root.unmount();
    container.remove();
  };
}

/** The figures of one bench file, written when it ends, its screens laid out with 61 px rows meanwhile. */
export function laidOutFigures(): Figure[] {
  const figures: Figure[] = [];
  let restoreLayout: () => void;
  beforeAll(() => {
    restoreLayout = layOut();
  });
  afterAll(() => {
    restoreLayout();
    record(figures);
  });
  return figures;
}
