// Address checks for what the user types into To and Cc. Deliberately loose
// about letters (any Unicode is fine: the engine encodes IDN domains) and
// strict about the shape: one "@", a dotted domain with no empty label.
import type { Identity } from "../bridge/types";

export const MAX_ADDRESS = 254;
export const MAX_LOCAL_PART = 64;

const ADDRESS_RE = /^[^\s@,;<>"]+@[^\s@,;<>".]+(\.[^\s@,;<>".]+)+$/u;

export function isValidAddress(text: string): boolean {
  const s = text.trim();
  if (s === "" || s.length > MAX_ADDRESS) return false;
  const at = s.indexOf("@");
  if (at > MAX_LOCAL_PART) return false;
  return ADDRESS_RE.test(s);
}

export function unquoteName(text: string): string {
  const s = text.trim();
  if (s.length >= 2 && s.startsWith('"') && s.endsWith('"')) {
    return s.slice(1, -1).replace(/\\(.)/gsu, "$1").trim();
  }
  return s;
}

export interface ParsedAddress {
  name: string | null;
  address: string;
}

export function parseAddress(text: string): ParsedAddress | null {
  const s = text.trim();
  if (s === "") return null;
  const m = /<([^<>]*)>$/u.exec(s);
  if (m) {
    const address = m[1]!.trim();
    if (!isValidAddress(address)) return null;
    const name = unquoteName(s.slice(0, m.index));
    return { name: name === "" ? null : name, address };
  }
  return isValidAddress(s) ? { name: null, address: s } : null;
}

export function splitAddressList(text: string): string[] {
  const pieces: string[] = [];
  let piece = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === '"') {
      quoted = !quoted;
      piece += c;
    } else if (quoted && c === "\\" && i + 1 < text.length) {
      piece += c + text[++i];
    } else if (!quoted && (c === "," || c === ";")) {
      pieces.push(piece);
      piece = "";
    } else {
      piece += c;
    }
  }
  pieces.push(piece);
  return pieces;
}

export function parseAddressList(text: string): { addresses: ParsedAddress[]; invalid: string[] } {
  const addresses: ParsedAddress[] = [];
  const invalid: string[] = [];
  for (const raw of splitAddressList(text)) {
    const piece = raw.trim();
    if (piece === "") continue;
    const parsed = parseAddress(piece);
    if (parsed) addresses.push(parsed);
    else invalid.push(piece);
  }
  return { addresses, invalid };
}

export type Recipient = Pick<Identity, "id" | "name" | "primaryAddress" | "addresses" | "isSelf" | "messageCount">;

/** A typed text as a recipient: a known identity when its primary address matches exactly. */
export function recipientFromText(text: string, known: readonly Identity[]): Recipient {
  const parsed = parseAddress(text);
  const address = parsed ? parsed.address : text;
  const hit = known.find((i) => i.primaryAddress === address);
  if (hit) return hit;
  return {
    id: address,
    name: parsed?.name ?? address,
    primaryAddress: address,
    addresses: [address],
    isSelf: false,
    messageCount: 0,
  };
}
