import { describe, expect, test } from "vitest";
import { listCommand } from "./listKeys";

const plain = { metaKey: false, ctrlKey: false };
const ctrl = { metaKey: false, ctrlKey: true };
const meta = { metaKey: true, ctrlKey: false };

describe("listCommand", () => {
  test.each([
    ["ArrowDown", plain, "down"],
    ["ArrowUp", plain, "up"],
    ["Enter", plain, "open"],
    ["#", plain, "delete"],
    ["Delete", plain, "delete"],
    ["Backspace", plain, "delete"],
    ["u", plain, "read"],
    ["U", plain, "read"],
    ["s", plain, "flag"],
    ["e", plain, "archive"],
    ["E", plain, "archive"],
    ["r", plain, "reply"],
    ["f", ctrl, "search"],
    ["F", meta, "search"],
    ["n", ctrl, "compose"],
    ["N", meta, "compose"],
    // With Ctrl or ⌘ only search and compose: no row acts, no focus moves.
    ["e", ctrl, null],
    ["Delete", meta, null],
    ["ArrowDown", ctrl, null],
    ["Enter", meta, null],
    // Keys of no command, and the plain letters of the ones with Ctrl.
    ["f", plain, null],
    ["n", plain, null],
    ["x", plain, null],
    ["F10", plain, null],
    ["ContextMenu", plain, null],
    ["Escape", plain, null],
  ] as const)("%s with %j is %s", (key, mods, command) => {
    expect(listCommand({ key, ...mods })).toBe(command);
  });
});
