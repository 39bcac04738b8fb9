import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete (window as { __ostrakon?: unknown }).__ostrakon;
});
