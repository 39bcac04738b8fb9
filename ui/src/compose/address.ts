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

/** The addresses a recipient is reached at, lower-cased. */
function addressesOf(r: Pick<Recipient, "primaryAddress" | "addresses">): string[] {
  return [r.primaryAddress, ...r.addresses].map((a) => a.toLowerCase());
}

/** Whether two entries name one person: the same identity, or an address in common (any letter case). */
export function samePerson(a: Pick<Recipient, "id" | "primaryAddress" | "addresses">, b: Pick<Recipient, "id" | "primaryAddress" | "addresses">): boolean {
  if (a.id === b.id) return true;
  const mine = addressesOf(a);
  return addressesOf(b).some((x) => mine.includes(x));
}

/**
 * A typed or prefilled text as a recipient. A known identity that holds the
 * address (any of its addresses, any letter case) is used, so one person is
 * one recipient; the mail still goes to the address as it was given.
 */
export function recipientFromText(text: string, known: readonly Identity[]): Recipient {
  const parsed = parseAddress(text);
  const address = parsed ? parsed.address : text;
  const wanted = address.toLowerCase();
  const hit = known.find((i) => addressesOf(i).includes(wanted));
  if (hit) {
    return {
      id: hit.id,
      name: hit.name.trim() !== "" ? hit.name : (parsed?.name ?? address),
      primaryAddress: address,
      addresses: hit.addresses,
      isSelf: hit.isSelf,
      messageCount: hit.messageCount,
    };
  }
  return {
    id: address,
    name: parsed?.name ?? address,
    primaryAddress: address,
    addresses: [address],
    isSelf: false,
    messageCount: 0,
  };
}

/** The texts as recipients, each person once (the first mention kept). */
export function recipientsFromTexts(texts: readonly string[], known: readonly Identity[]): Recipient[] {
  const out: Recipient[] = [];
  for (const text of texts) {
    const r = recipientFromText(text, known);
    if (!out.some((x) => samePerson(x, r))) out.push(r);
  }
  return out;
}
