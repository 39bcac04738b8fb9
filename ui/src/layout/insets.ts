// Safe-area insets a host may hand over itself (not the desktop host): a
// global with get() answering JSON {top, right, bottom, left}, asked at start
// and on each "ostrakon:android-insets" window event.
const SIDES = ["top", "right", "bottom", "left"] as const;

interface InsetSource {
  get(): string;
}

export function applyInsets(json: unknown, root: HTMLElement = document.documentElement): void {
  let parsed: unknown;
  try {
    parsed = typeof json === "string" ? JSON.parse(json) : undefined;
  } catch {
    console.warn("ostrakon: insets are not JSON", json);
    return;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
    console.warn("ostrakon: insets are not an object", json);
    return;
  }
  for (const side of SIDES) {
    const v = (parsed as Record<string, unknown>)[side];
    if (typeof v === "number" && Number.isFinite(v) && v >= 0) root.style.setProperty(`--safe-area-inset-${side}`, `${v}px`);
    else if (v !== undefined) console.warn(`ostrakon: inset ${side} is not a size`, v);
  }
}

export function watchHostInsets(): () => void {
  const source = (window as unknown as { __ostrakonAndroidInsets?: InsetSource }).__ostrakonAndroidInsets;
  if (!source || typeof source.get !== "function") return () => {};
  const read = () => {
    try {
      applyInsets(source.get());
    } catch (e) {
      console.warn("ostrakon: reading the insets failed", e);
    }
  };
  read();
  window.addEventListener("ostrakon:android-insets", read);
  return () => window.removeEventListener("ostrakon:android-insets", read);
}
