// Bodies the page has already shown, so that a conversation opened again
// shows its message without asking the engine, and its frame starts at the
// height its document reported last time instead of growing from nothing.
// An entry is bound to the message as it was listed: when the list says
// the message changed, the entry no longer answers and goes.
import type { Message, MessageBody } from "../bridge/types";

// A few conversations' worth of opened messages.
export const MAX_CACHED_BODIES = 32;
// What the cached html may add up to, in characters: one or two heavy
// letters, never a second copy of a long session's mail.
export const MAX_CACHED_CHARS = 4_000_000;
// Heights are a few bytes each; their keys name documents, not bodies.
const MAX_HEIGHTS = 256;

interface Entry {
  version: string;
  body: MessageBody;
  chars: number;
}

const bodies = new Map<string, Entry>();
const heights = new Map<string, number>();
let chars = 0;

/** What of a listed message the cached body depends on: any change and it is read again. */
export function bodyVersion(m: Message): string {
  return JSON.stringify([m.date, m.snippet, m.hasAttachments, m.isDraft, m.folderId ?? "", m.sendState ?? ""]);
}

function keyOf(messageId: string, images: boolean): string {
  return `${images ? "i" : "-"}${messageId}`;
}

function sizeOf(body: MessageBody): number {
  return (body.html?.length ?? 0) + (body.text?.length ?? 0);
}

function drop(key: string): void {
  const e = bodies.get(key);
  if (!e) return;
  chars -= e.chars;
  bodies.delete(key);
}

/** The body shown before for this message as it is now, with remote images or without. */
export function cachedBody(m: Message, images: boolean): MessageBody | undefined {
  const key = keyOf(m.id, images);
  const e = bodies.get(key);
  if (!e) return undefined;
  if (e.version !== bodyVersion(m)) {
    drop(key);
    return undefined;
  }
  // The most recently used goes last, so the oldest goes first.
  bodies.delete(key);
  bodies.set(key, e);
  return e.body;
}

export function keepBody(m: Message, images: boolean, body: MessageBody): void {
  const key = keyOf(m.id, images);
  drop(key);
  const size = sizeOf(body);
  if (size > MAX_CACHED_CHARS) return;
  bodies.set(key, { version: bodyVersion(m), body, chars: size });
  chars += size;
  for (const oldest of bodies.keys()) {
    if (bodies.size <= MAX_CACHED_BODIES && chars <= MAX_CACHED_CHARS) break;
    drop(oldest);
  }
}

/** Drops what a fresh list shows to have changed; messages not listed stay until they age out. */
export function forgetChanged(messages: readonly Message[]): void {
  for (const m of messages) {
    for (const images of [false, true]) {
      const e = bodies.get(keyOf(m.id, images));
      if (e && e.version !== bodyVersion(m)) drop(keyOf(m.id, images));
    }
  }
}

/** The height a frame's document reported last; the key names the document and how it is shown. */
export function knownHeight(key: string): number | undefined {
  return heights.get(key);
}

export function keepHeight(key: string, height: number): void {
  heights.delete(key);
  heights.set(key, height);
  if (heights.size > MAX_HEIGHTS) heights.delete(heights.keys().next().value as string);
}

/** For tests: a page that starts afresh. */
export function clearBodyCache(): void {
  bodies.clear();
  heights.clear();
  chars = 0;
}
