import { describe, expect, it, test } from "vitest";
import type { ConversationRow } from "../bridge/types";
import { listViewState, moveEntries, reconcilePatches, shownRows, shownSlots, type RowPatch } from "./rows";

function row(id: string, over: Partial<ConversationRow> = {}): ConversationRow {
  return {
    id,
    identityId: `i-${id}`,
    participantsExtra: 0,
    isMailingList: false,
    lastTimeLabel: "",
    lastMessageAt: 1000,
    snippet: "",
    unread: 0,
    pinned: false,
    muted: false,
    flagged: false,
    hasAttachments: false,
    allowRemoteImages: false,
    ...over,
  };
}

describe("reconcilePatches", () => {
  test.each<[string, RowPatch, ConversationRow[], ConversationRow[], boolean, RowPatch | undefined]>([
    ["removed and in flight: kept whole", { removed: true, read: true }, [row("c")], [], true, { removed: true, read: true }],
    ["removed, gone from the list: dropped", { removed: true }, [row("c")], [], false, undefined],
    ["removed, not listed before: dropped", { removed: true }, [], [row("c")], false, undefined],
    ["removed, newer message arrived: dropped", { removed: true }, [row("c")], [row("c", { lastMessageAt: 2000 })], false, undefined],
    ["removed, still listed unchanged: only removed stays", { removed: true, flagged: true }, [row("c")], [row("c")], false, { removed: true }],
    ["other patch in flight: kept", { flagged: true }, [row("c")], [row("c")], true, { flagged: true }],
    ["other patch settled: dropped", { read: true }, [row("c")], [row("c")], false, undefined],
  ])("%s", (_n, patch, prev, next, busy, want) => {
    const out = reconcilePatches(new Map([["c", patch]]), prev, next, new Set(busy ? ["c"] : []));
    expect(out.get("c")).toEqual(want);
  });
});

test("a removed row outside the part of the list loaded stays hidden; one inside follows the rule", () => {
  const patches = new Map<string, RowPatch>([
    ["far", { removed: true, flagged: true }],
    ["near", { removed: true }],
    ["gone", { read: true }],
  ]);
  const out = reconcilePatches(patches, [row("near"), row("far")], [row("near", { lastMessageAt: 2000 })], new Set(), false);
  expect([...out]).toEqual([["far", { removed: true }]]);
});

describe("shownRows", () => {
  const rows = [
    row("old", { lastMessageAt: 1, unread: 2 }),
    row("pin", { lastMessageAt: 2, pinned: true }),
    row("new", { lastMessageAt: 9 }),
    row("mute", { lastMessageAt: 5, muted: true, unread: 1 }),
  ];
  test.each<[string, "all" | "unread" | "pinned" | "muted", boolean, string[]]>([
    ["all outside folders hides muted", "all", false, ["pin", "new", "old"]],
    ["all inside a folder keeps muted", "all", true, ["pin", "new", "mute", "old"]],
    ["unread outside folders", "unread", false, ["old"]],
    ["unread inside a folder", "unread", true, ["mute", "old"]],
    ["pinned", "pinned", false, ["pin"]],
    ["muted", "muted", false, ["mute"]],
  ])("%s", (_n, filter, folder, ids) => expect(shownRows(rows, new Map(), filter, folder).map((r) => r.id)).toEqual(ids));

  it("applies patches before filtering and sorting", () => {
    const patches = new Map<string, RowPatch>([
      ["old", { read: true, pinned: true }],
      ["new", { removed: true }],
      ["mute", { muted: false }],
    ]);
    const out = shownRows(rows, patches, "all", false);
    expect(out.map((r) => [r.id, r.unread])).toEqual([["pin", 0], ["old", 0], ["mute", 1]]);
    // marking unread keeps the server's count, and shows one at once on a read row
    expect(shownRows([row("x", { unread: 3 })], new Map([["x", { read: false }]]), "all", false)[0]!.unread).toBe(3);
    expect(shownRows([row("x", { unread: 0 })], new Map([["x", { read: false }]]), "unread", false).map((r) => r.unread)).toEqual([1]);
  });
});

describe("shownSlots", () => {
  const rows = [
    row("old", { lastMessageAt: 1, unread: 2 }),
    row("pin", { lastMessageAt: 2, pinned: true }),
    row("new", { lastMessageAt: 9 }),
    row("mute", { lastMessageAt: 5, muted: true, unread: 1 }),
  ];
  test.each(["all", "unread", "pinned", "muted"] as const)("a whole list shows as shownRows does (%s)", (filter) => {
    for (const folder of [false, true]) {
      const patches = new Map<string, RowPatch>([["new", { pinned: true }], ["old", { removed: true }]]);
      const { shown, at } = shownSlots(rows, patches, filter, folder);
      expect(shown).toEqual(shownRows(rows, patches, filter, folder));
      expect(at.map((i) => rows[i]!.id)).toEqual(shown.map((r) => r!.id));
    }
  });

  it("keeps the places not loaded where they are and orders each loaded run within itself", () => {
    const sparse = [rows[0], rows[1], undefined, undefined, rows[2], rows[3], row("late", { lastMessageAt: 7 })];
    const patches = new Map<string, RowPatch>([["late", { pinned: true }], ["mute", { muted: false }]]);
    const { shown, at } = shownSlots(sparse, patches, "all", false);
    expect(shown.map((r) => r?.id)).toEqual(["pin", "old", undefined, undefined, "late", "new", "mute"]);
    expect(at).toEqual([1, 0, 2, 3, 6, 4, 5]);
  });
});

test.each([
  ["loading", 5, true, "loading"],
  ["error", 3, true, "list"],
  ["error", 0, true, "error"],
  ["ready", 0, true, "empty-inbox"],
  ["ready", 0, false, "empty-filtered"],
  ["ready", 1, false, "list"],
] as const)("listViewState(%s, %i, base %s) = %s", (status, n, base, view) => expect(listViewState(status, n, base)).toBe(view));

test.each([
  [undefined, { archive: true, unarchive: false, spam: true, notSpam: false, restore: false, mute: true }],
  ["inbox", { archive: true, unarchive: false, spam: true, notSpam: false, restore: false, mute: true }],
  ["archive", { archive: false, unarchive: true, spam: true, notSpam: false, restore: false, mute: true }],
  ["junk", { archive: false, unarchive: false, spam: false, notSpam: true, restore: false, mute: false }],
  ["trash", { archive: false, unarchive: false, spam: false, notSpam: false, restore: true, mute: true }],
  ["sent", { archive: false, unarchive: false, spam: false, notSpam: false, restore: false, mute: false }],
  ["drafts", { archive: false, unarchive: false, spam: false, notSpam: false, restore: false, mute: false }],
])("moves offered in %s", (use, want) => expect(moveEntries(use)).toEqual(want));
