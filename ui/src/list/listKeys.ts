// What the keys do over the conversation list, apart from the list itself.

/** What a key pressed over the list asks for. */
export type ListCommand = "search" | "compose" | "down" | "up" | "open" | "delete" | "read" | "flag" | "archive" | "reply";

// The letters act on the chosen row, whatever the case.
const LETTERS = new Map<string, ListCommand>([
  ["u", "read"],
  ["s", "flag"],
  ["e", "archive"],
  ["r", "reply"],
]);

const LATIN_LETTER = /^[a-z]$/i;
const LETTER_KEY = /^Key([A-Z])$/;

/**
 * The letter a shortcut reads from a key: the typed one when it is a Latin
 * letter, else the letter printed at that place of a Latin layout. In a
 * Cyrillic layout the E key types "у"; the person pressing it means E.
 * Keys that are no letter (digits, "#", arrows) keep what they type.
 */
function shortcutLetter(e: Pick<KeyboardEvent, "key" | "code">): string {
  if (LATIN_LETTER.test(e.key)) return e.key.toLowerCase();
  if (e.key.length !== 1 || !/\p{L}/u.test(e.key)) return e.key;
  const physical = LETTER_KEY.exec(e.code ?? "");
  return physical ? physical[1]!.toLowerCase() : e.key;
}

/** The command of a key, or null for a key the list leaves alone (any other key with Ctrl or ⌘). */
export function listCommand(e: Pick<KeyboardEvent, "key" | "code" | "metaKey" | "ctrlKey">): ListCommand | null {
  const letter = shortcutLetter(e);
  if (e.metaKey || e.ctrlKey) {
    return letter === "f" ? "search" : letter === "n" ? "compose" : null;
  }
  switch (e.key) {
    case "ArrowDown":
      return "down";
    case "ArrowUp":
      return "up";
    case "Enter":
      return "open";
    case "#":
    case "Delete":
    case "Backspace":
      return "delete";
  }
  return LETTERS.get(letter) ?? null;
}

export function editableTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable;
}

// Enter belongs to the list only while no other control holds the focus:
// a focused button, menu item or card head takes its own Enter.
export function enterIsOurs(el: EventTarget | null, list: HTMLElement | null): boolean {
  if (!(el instanceof Element) || el === document.body || el === document.documentElement) return true;
  return list !== null && list.contains(el);
}

// A dialog, a sheet, the drawer or an open menu over the list takes the
// keys; the list behind it must not act on a row nobody sees.
export function listCovered(): boolean {
  return document.querySelector('[aria-modal="true"], .drawer-open, [role="menu"]') !== null;
}
