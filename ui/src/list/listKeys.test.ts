import { describe, expect, test } from "vitest";
import { listCommand } from "./listKeys";

const plain = { metaKey: false, ctrlKey: false };
const ctrl = { metaKey: false, ctrlKey: true };
const meta = { metaKey: true, ctrlKey: false };

// Each key as a Latin (US) layout and a Russian one report it: what it
// types, and where it sits.
describe("listCommand", () => {
  test.each([
    // key, code, modifiers, command
    ["ArrowDown", "ArrowDown", plain, "down"],
    ["ArrowUp", "ArrowUp", plain, "up"],
    ["Enter", "Enter", plain, "open"],
    ["#", "Digit3", plain, "delete"],
    ["Delete", "Delete", plain, "delete"],
    ["Backspace", "Backspace", plain, "delete"],
    ["u", "KeyU", plain, "read"],
    ["U", "KeyU", plain, "read"],
    ["s", "KeyS", plain, "flag"],
    ["e", "KeyE", plain, "archive"],
    ["E", "KeyE", plain, "archive"],
    ["r", "KeyR", plain, "reply"],
    ["f", "KeyF", ctrl, "search"],
    ["F", "KeyF", meta, "search"],
    ["n", "KeyN", ctrl, "compose"],
    ["N", "KeyN", meta, "compose"],
    // The Russian layout: the same places, Cyrillic letters.
    ["г", "KeyU", plain, "read"],
    ["Г", "KeyU", plain, "read"],
    ["ы", "KeyS", plain, "flag"],
    ["у", "KeyE", plain, "archive"],
    ["У", "KeyE", plain, "archive"],
    ["к", "KeyR", plain, "reply"],
    ["а", "KeyF", ctrl, "search"],
    ["т", "KeyN", ctrl, "compose"],
    ["Т", "KeyN", meta, "compose"],
    ["у", "KeyE", ctrl, null],
    ["а", "KeyF", plain, null],
    // A Latin letter is taken as typed, wherever a layout puts it (the
    // AZERTY "a" sits where US has "q").
    ["e", "KeyQ", plain, "archive"],
    ["q", "KeyE", plain, null],
    // A letter off the letter keys, and keys that type no letter, keep
    // what they type: the Russian "б" sits on the comma, "№" on Shift+3.
    ["б", "Comma", plain, null],
    ["№", "Digit3", plain, null],
    ["3", "Digit3", plain, null],
    ["ArrowDown", "ArrowDown", ctrl, null],
    // With Ctrl or ⌘ only search and compose: no row acts, no focus moves.
    ["e", "KeyE", ctrl, null],
    ["Delete", "Delete", meta, null],
    ["Enter", "Enter", meta, null],
    // Keys of no command, and the plain letters of the ones with Ctrl.
    ["f", "KeyF", plain, null],
    ["n", "KeyN", plain, null],
    ["x", "KeyX", plain, null],
    ["F10", "F10", plain, null],
    ["ContextMenu", "ContextMenu", plain, null],
    ["Escape", "Escape", plain, null],
  ] as const)("%s at %s with %j is %s", (key, code, mods, command) => {
    expect(listCommand({ key, code, ...mods })).toBe(command);
  });
});
