import { expect, test } from "vitest";
import { updateCheckDue } from "./update";

const NOW = 1_765_900_000_000;
test.each([
  [null, true],
  ["", true],
  ["soon", true],
  ["12abc", true],
  [String(NOW + 1), true],
  [String(NOW - 86_400_000), true],
  [String(NOW - 86_399_999), false],
  [String(NOW), false],
  [String(NOW - 1000), false],
])("last check %j: due %s", (last, due) => expect(updateCheckDue(last, NOW)).toBe(due));
