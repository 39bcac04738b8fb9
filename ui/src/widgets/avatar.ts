// A correspondent's colour and initials, stable for an address.
export function avatarColorIndex(address: string): number {
  const text = address.trim().toLowerCase();
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash % 12) + 1;
}

export function avatarColor(address: string): string {
  return `var(--avatar-${avatarColorIndex(address)})`;
}

export function avatarInk(address: string): string {
  const i = avatarColorIndex(address);
  return i >= 2 && i <= 6 ? "var(--avatar-ink-dark)" : "var(--avatar-ink)";
}

export function initials(name: string): string {
  const trimmed = name.trim();
  if (!trimmed) return "?";
  const words = trimmed.split(/\s+/);
  // Code points, not UTF-16 units: an astral letter is one letter.
  const first = (w: string) => Array.from(w)[0] ?? "";
  const text = words.length >= 2 ? first(words[0]!) + first(words[1]!) : Array.from(trimmed).slice(0, 2).join("");
  return text.toUpperCase();
}
