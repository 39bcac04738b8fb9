import { describe, expect, test } from "vitest";
import type { ConversationRow } from "../bridge/types";
import { NOTHING_LOADED, RANGE_PAGE, rangeAround, wanted, withRange, type Loaded, type Range } from "./listRanges";

const row = (id: string) => ({ id }) as ConversationRow;
const rows = (from: number, n: number, tag = "") => Array.from({ length: n }, (_, i) => row(`${tag}c${from + i}`));
const ids = (l: Loaded<ConversationRow>, from: number, to: number) => l.slots.slice(from, to).map((r) => r?.id);
// The pages loaded from the top of a list of `total`, as a scroll loads them.
const loadedUpTo = (total: number, pages: number) => {
  let l: Loaded<ConversationRow> = NOTHING_LOADED;
  for (let p = 0; p < pages; p++) l = withRange(l, total, p * RANGE_PAGE, rows(p * RANGE_PAGE, Math.min(RANGE_PAGE, total - p * RANGE_PAGE)), p === 0);
  return l;
};

describe("rangeAround", () => {
  test.each<[number, number, Range]>([
    [0, 0, { offset: 0, limit: 200 }],
    [0, 199, { offset: 0, limit: 200 }],
    [190, 230, { offset: 0, limit: 400 }],
    [450, 470, { offset: 400, limit: 200 }],
    [0, 5000, { offset: 0, limit: 1000 }],
    [-5, 10, { offset: 0, limit: 200 }],
  ])("places %d to %d: %j", (from, to, want) => expect(rangeAround(from, to)).toEqual(want));
});

describe("withRange and wanted", () => {
  test("a first range fills its places; the others wait, and are the ones wanted", () => {
    const l = withRange(NOTHING_LOADED, 1000, 0, rows(0, 200), true);
    expect(l.slots).toHaveLength(1000);
    expect(ids(l, 198, 202)).toEqual(["c198", "c199", undefined, undefined]);
    expect(wanted(l, 0, 199)).toBeNull();
    expect(wanted(l, 150, 260)).toEqual({ offset: 200, limit: 200 });
    expect(wanted(l, 390, 620)).toEqual({ offset: 200, limit: 600 });
  });

  test("the short last page counts as loaded; places past the end are never wanted", () => {
    const l = loadedUpTo(450, 3);
    expect(l.fresh).toEqual(new Set([0, 1, 2]));
    expect(wanted(l, 300, 900)).toBeNull();
    expect(ids(l, 448, 450)).toEqual(["c448", "c449"]);
  });

  test("a range cut short by the engine leaves its missing page wanted", () => {
    const l = withRange(NOTHING_LOADED, 1000, 0, rows(0, 300), true);
    expect(wanted(l, 250, 260)).toEqual({ offset: 200, limit: 200 });
  });

  test("a reload of the same length keeps the rows loaded before on show, and wants them again", () => {
    const before = loadedUpTo(1000, 5);
    const l = withRange(before, 1000, 400, rows(400, 200, "new-"), true);
    expect(ids(l, 0, 1)).toEqual(["c0"]);
    expect(ids(l, 400, 401)).toEqual(["new-c400"]);
    expect(wanted(l, 400, 599)).toBeNull();
    expect(wanted(l, 0, 50)).toEqual({ offset: 0, limit: 200 });
    // The copy loaded before is left as it was.
    expect(ids(before, 400, 401)).toEqual(["c400"]);
  });

  test("a list of another length drops every row but the range's", () => {
    const l = withRange(loadedUpTo(1000, 5), 1001, 200, rows(200, 200, "new-"), false);
    expect(l.slots).toHaveLength(1001);
    expect(ids(l, 0, 1)).toEqual([undefined]);
    expect(ids(l, 200, 201)).toEqual(["new-c200"]);
    expect(l.fresh).toEqual(new Set([1]));
  });

  test("an empty list has nothing to want", () => {
    const l = withRange(NOTHING_LOADED, 0, 0, [], true);
    expect(l.slots).toEqual([]);
    expect(wanted(l, 0, 20)).toBeNull();
  });
});
