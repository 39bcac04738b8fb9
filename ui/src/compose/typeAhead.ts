// Words typed between asking for a reply and its composer appearing. The
// reply first looks for the conversation's draft; keys pressed meanwhile
// would reach whatever had the focus (the list takes "e" for archive, "s"
// for a flag). They are held here instead and handed to the composer,
// which types them where it puts the cursor.

// Long past any draft lookup: a hold nobody took (the lookup failed, no
// composer opened) gives the keys back to the page.
const HOLD_LIMIT_MS = 2000;

let held: { text: string; stop: () => void } | null = null;

function onKey(e: KeyboardEvent) {
  if (!held || e.isComposing) return;
  if (e.key === "Backspace") held.text = held.text.slice(0, -1);
  else if ([...e.key].length === 1 && !e.ctrlKey && !e.metaKey) held.text += e.key;
  else if (e.key === "Escape") {
    held.stop();
    return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
}

/** Holds the keys typed from now until a composer takes them. */
export function holdTyping(): void {
  held?.stop();
  const timer = setTimeout(() => held?.stop(), HOLD_LIMIT_MS);
  const entry = {
    text: "",
    stop: () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey, true);
      if (held === entry) held = null;
    },
  };
  held = entry;
  window.addEventListener("keydown", onKey, true);
}

/** Ends the hold; answers what was typed during it. */
export function takeTyping(): string {
  const text = held?.text ?? "";
  held?.stop();
  return text;
}
