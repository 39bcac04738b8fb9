import { beforeEach, describe, expect, it, test } from "vitest";
import type { Message, MessageBody } from "../bridge/types";
import { bodyVersion, cachedBody, clearBodyCache, forgetChanged, keepBody, keepHeight, knownHeight, MAX_CACHED_BODIES, MAX_CACHED_CHARS } from "./bodyCache";

function message(id: string, over: Partial<Message> = {}): Message {
  return {
    id,
    accountId: "a1",
    conversationId: "c1",
    threadId: "t1",
    threadSubject: "Тема",
    fromIdentityId: "i1",
    outgoing: false,
    toLabel: "",
    timeLabel: "10:00",
    date: 1_700_000_000_000,
    snippet: "сниппет",
    flags: ["seen"],
    attachments: [],
    hasAttachments: false,
    inSpamTrash: false,
    isDraft: false,
    folderId: "f-inbox",
    ...over,
  };
}

const body = (html: string): MessageBody => ({ html, blockedRemote: 0, attachments: [] });

beforeEach(() => clearBodyCache());

describe("the page's body cache", () => {
  // What the list says of a message decides whether its kept body still holds.
  test.each<[string, Partial<Message>, boolean]>([
    ["nothing changed", {}, true],
    ["only its flags changed", { flags: ["seen", "flagged"] }, true],
    ["its snippet changed", { snippet: "другой текст" }, false],
    ["its date changed", { date: 1_700_000_000_001 }, false],
    ["it gained attachments", { hasAttachments: true }, false],
    ["it moved to another folder", { folderId: "f-archive" }, false],
    ["its send failed", { sendState: "failed" }, false],
  ])("a message whose %s", (_, change, kept) => {
    keepBody(message("m1"), false, body("<p>тело</p>"));
    expect(cachedBody(message("m1", change), false)?.html ?? null).toBe(kept ? "<p>тело</p>" : null);
    // A miss drops the entry: the old body never answers again.
    expect(cachedBody(message("m1"), false)?.html ?? null).toBe(kept ? "<p>тело</p>" : null);
  });

  it("keeps a body with remote images apart from one without", () => {
    keepBody(message("m1"), false, body("blocked"));
    expect(cachedBody(message("m1"), true)).toBeUndefined();
    keepBody(message("m1"), true, body("allowed"));
    expect(cachedBody(message("m1"), false)?.html).toBe("blocked");
    expect(cachedBody(message("m1"), true)?.html).toBe("allowed");
  });

  it("drops what a fresh list shows changed, and nothing else", () => {
    keepBody(message("m1"), false, body("one"));
    keepBody(message("m2"), true, body("two"));
    forgetChanged([message("m1", { snippet: "новый" }), message("m2")]);
    expect(cachedBody(message("m1", { snippet: "новый" }), false)).toBeUndefined();
    expect(cachedBody(message("m1"), false)).toBeUndefined();
    expect(cachedBody(message("m2"), true)?.html).toBe("two");
  });

  it("holds a bounded number of bodies and characters, the least recently used going first", () => {
    for (let i = 0; i < MAX_CACHED_BODIES; i++) keepBody(message(`m${i}`), false, body(`b${i}`));
    expect(cachedBody(message("m0"), false)?.html).toBe("b0"); // used: now the newest
    keepBody(message("extra"), false, body("x"));
    expect(cachedBody(message("m1"), false)).toBeUndefined();
    expect(cachedBody(message("m0"), false)?.html).toBe("b0");
    expect(cachedBody(message("extra"), false)?.html).toBe("x");

    const half = "a".repeat(MAX_CACHED_CHARS / 2 + 1);
    keepBody(message("big1"), false, body(half));
    keepBody(message("big2"), false, body(half));
    expect(cachedBody(message("big1"), false)).toBeUndefined();
    expect(cachedBody(message("big2"), false)?.html).toBe(half);
    // One body over the whole bound is not kept at all.
    keepBody(message("huge"), false, body(`${half}${half}`));
    expect(cachedBody(message("huge"), false)).toBeUndefined();
    expect(cachedBody(message("big2"), false)?.html).toBe(half);
  });

  it("remembers frame heights by document and forgets the oldest past its bound", () => {
    keepHeight("m1|light", 320);
    expect(knownHeight("m1|light")).toBe(320);
    expect(knownHeight("m1|dark")).toBeUndefined();
    for (let i = 0; i < 1000; i++) keepHeight(`k${i}`, i);
    expect(knownHeight("m1|light")).toBeUndefined();
    expect(knownHeight("k999")).toBe(999);
  });

  it("names a message's version by what it shows, not by its flags", () => {
    expect(bodyVersion(message("m1", { flags: [] }))).toBe(bodyVersion(message("m1", { flags: ["seen"] })));
  });
});
