import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { clearBodyCache } from "../src/conversation/bodyCache";

afterEach(() => {
  cleanup();
  localStorage.clear();
  clearBodyCache();
  delete (window as { __ostrakon?: unknown }).__ostrakon;
});
