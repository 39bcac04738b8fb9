import { describe, expect, it, test } from "vitest";
import { isValidAddress, parseAddress, parseAddressList, recipientFromText, recipientsFromTexts, splitAddressList, unquoteName } from "./address";
import { buildDraftInput, formatFileSize, textToHtml, type DraftForm } from "./draft";

const local64 = "a".repeat(64);
const exactly254 = `${local64}@${"b".repeat(63)}.${"c".repeat(63)}.${"d".repeat(61)}`;

describe("isValidAddress", () => {
  test.each([
    ["anna@example.com", true],
    ["  anna@example.com  ", true],
    ["анна@почта.рф", true],
    ["a.b+c@sub.example.org", true],
    ["", false],
    ["anna@localhost", false],
    ["anna@example..com", false],
    ["anna@.example.com", false],
    ["anna@example.com.", false],
    ["@example.com", false],
    ["an na@example.com", false],
    ["anna@@example.com", false],
    ['"anna"@example.com', false],
    ["anna,b@example.com", false],
    [`${local64}@example.com`, true],
    [`a${local64}@example.com`, false],
    [exactly254, true],
    [exactly254 + "d", false],
  ])("%j → %s", (text, ok) => expect(isValidAddress(text)).toBe(ok));

  it("builds the boundary fixture at the sizes it claims", () => expect(exactly254.length).toBe(254));
});

test.each([
  ['"Анна Петрова"', "Анна Петрова"],
  ['  " Say \\"hi\\" "  ', 'Say "hi"'],
  ['"back\\\\slash"', "back\\slash"],
  ["Plain Name", "Plain Name"],
  ['"', '"'],
])("unquoteName(%j) = %j", (text, name) => expect(unquoteName(text)).toBe(name));

test.each([
  ["anna@example.com", { name: null, address: "anna@example.com" }],
  ["Анна <anna@example.com>", { name: "Анна", address: "anna@example.com" }],
  ['"Petrov, Ivan" < ivan@example.com >', { name: "Petrov, Ivan", address: "ivan@example.com" }],
  ['"He said \\"yo\\"" <x@example.com>', { name: 'He said "yo"', address: "x@example.com" }],
  ["<anna@example.com>", { name: null, address: "anna@example.com" }],
  ["Анна <anna@localhost>", null],
  ["anna@example.com>", null],
  ["   ", null],
  ["word", null],
])("parseAddress(%j)", (text, parsed) => expect(parseAddress(text)).toEqual(parsed));

describe("address lists", () => {
  it("splits on commas and semicolons outside quotes and keeps escapes inside them", () => {
    expect(splitAddressList('a@x.io, "Doe, \\"J\\"" <j@x.io>; word')).toEqual(["a@x.io", ' "Doe, \\"J\\"" <j@x.io>', " word"]);
    expect(splitAddressList("a@x.io,")).toEqual(["a@x.io", ""]);
  });

  it("parses the valid pieces and reports the rest as typed", () => {
    expect(parseAddressList('a@x.io, "Petrov, Ivan" <ivan@x.io>; word ;  ; ')).toEqual({
      addresses: [
        { name: null, address: "a@x.io" },
        { name: "Petrov, Ivan", address: "ivan@x.io" },
      ],
      invalid: ["word"],
    });
  });
});

describe("recipientFromText", () => {
  const known = [{ id: "i1", name: "Анна", primaryAddress: "anna@x.io", addresses: ["anna@x.io", "a.petrova@work.io"], isSelf: false, messageCount: 3, since: "" }];
  // A known person is matched by any of their addresses in any letter case;
  // the mail still goes to the address as given.
  test.each([
    ["anna@x.io", "i1", "Анна", "anna@x.io"],
    ["Someone <anna@x.io>", "i1", "Анна", "anna@x.io"],
    ["ANNA@x.io", "i1", "Анна", "ANNA@x.io"],
    ["A. Petrova <A.Petrova@Work.io>", "i1", "Анна", "A.Petrova@Work.io"],
    ["bob@x.io", "bob@x.io", "bob@x.io", "bob@x.io"],
    ["Боб <bob@x.io>", "bob@x.io", "Боб", "bob@x.io"],
  ])("%j → id %j named %j at %j", (text, id, name, address) => {
    const r = recipientFromText(text, known);
    expect([r.id, r.name, r.primaryAddress]).toEqual([id, name, address]);
  });

  it("makes one recipient of each person in a list", () => {
    const list = recipientsFromTexts(["a.petrova@work.io", "Bob <bob@x.io>", "ANNA@x.io", "BOB@x.io"], known);
    expect(list.map((r) => [r.id, r.primaryAddress])).toEqual([["i1", "a.petrova@work.io"], ["bob@x.io", "bob@x.io"]]);
  });
});

test.each([
  ["", ""],
  ["  \n ", ""],
  ["a < b && c > d", "<p>a &lt; b &amp;&amp; c &gt; d</p>"],
  ["one\ntwo\n\n\nthree", "<p>one<br>two</p><p>three</p>"],
  ["x\r\n\r\ny", "<p>x</p><p>y</p>"],
])("textToHtml(%j)", (text, html) => expect(textToHtml(text)).toBe(html));

test.each([
  [0, "0 Б"],
  [1023, "1023 Б"],
  [1024, "1 КБ"],
  [1024 * 1024 - 1, "1024 КБ"],
  [1024 * 1024, "1.0 МБ"],
  [10 * 1024 * 1024 + 1, "10.0 МБ"],
])("formatFileSize(%i) = %j", (n, label) => expect(formatFileSize(n)).toBe(label));

describe("buildDraftInput", () => {
  const base: DraftForm = {
    mode: "reply",
    accountId: "a1",
    alias: null,
    recipients: [{ id: "i1", name: "Анна", primaryAddress: "anna@x.io", addresses: ["anna@x.io"], isSelf: false, messageCount: 1 }],
    toText: "",
    ccText: "",
    subject: "  Re: hi  ",
    text: "body",
    html: "<p>body</p>",
    attachments: [],
    inReplyTo: "<m1@x.io>",
    references: ["<m0@x.io>", "<m1@x.io>"],
  };

  it("sends the form with trimmed subject, threading and html", () => {
    expect(buildDraftInput(base)).toEqual({
      accountId: "a1",
      to: [{ name: "Анна", address: "anna@x.io" }],
      cc: [],
      subject: "Re: hi",
      textBody: "body",
      htmlBody: "<p>body</p>",
      attachments: [],
      inReplyTo: "<m1@x.io>",
      references: ["<m0@x.io>", "<m1@x.io>"],
    });
  });

  test.each([
    ["text still typed in To joins", { toText: "Bob <bob@x.io>" }, (d: ReturnType<typeof buildDraftInput>) => d.to, [{ name: "Анна", address: "anna@x.io" }, { name: "Bob", address: "bob@x.io" }]],
    ["typed text already a recipient is not doubled", { toText: "anna@x.io" }, (d: ReturnType<typeof buildDraftInput>) => d.to, [{ name: "Анна", address: "anna@x.io" }]],
    ["typed text that does not parse stays out", { toText: "bob@" }, (d: ReturnType<typeof buildDraftInput>) => d.to.length, 1],
    ["cc keeps only valid entries", { ccText: "c@x.io; nope" }, (d: ReturnType<typeof buildDraftInput>) => d.cc, [{ name: null, address: "c@x.io" }]],
    ["blank text sends no html", { text: "  ", html: "<p></p>" }, (d: ReturnType<typeof buildDraftInput>) => d.htmlBody, null],
    ["blank html sends no html", { html: " " }, (d: ReturnType<typeof buildDraftInput>) => d.htmlBody, null],
    ["an alias goes in fromAddress", { alias: "me+x@x.io" }, (d: ReturnType<typeof buildDraftInput>) => d.fromAddress, "me+x@x.io"],
    ["edit replaces the edited draft", { mode: "edit", editedDraftId: "d1", replacedDraftId: "d2" }, (d: ReturnType<typeof buildDraftInput>) => d.replacesMessageId, "d1"],
    ["other modes replace the remembered draft", { replacedDraftId: "d2", editedDraftId: "d1" }, (d: ReturnType<typeof buildDraftInput>) => d.replacesMessageId, "d2"],
    ["nothing replaced: no key", {}, (d: ReturnType<typeof buildDraftInput>) => "replacesMessageId" in d, false],
  ] as const)("%s", (_name, over, pick, want) => {
    expect(pick(buildDraftInput({ ...base, ...over } as DraftForm))).toEqual(want);
  });
});
