import { createHash } from "node:crypto";
import { describe, expect, it, test } from "vitest";
import { FRAME_SCRIPT, FRAME_SCRIPT_HASH } from "virtual:frame-script";
import { buildFrameDocument, HOLD_FROM, MAX_UNBROKEN_RUN, textBodyHtml } from "./frame";

function parse(doc: string): Document {
  return new DOMParser().parseFromString(doc, "text/html");
}

describe("buildFrameDocument", () => {
  it("admits exactly the script it carries, by that script's own hash", () => {
    const doc = buildFrameDocument("<p>hi</p>", { showImages: false, theme: "light", readingSize: "m" });
    const d = parse(doc);
    const scripts = d.querySelectorAll("script");
    expect(scripts).toHaveLength(1);
    expect(scripts[0]!.textContent).toBe(FRAME_SCRIPT);
    const digest = createHash("sha256").update(scripts[0]!.textContent!, "utf8").digest("base64");
    expect(digest).toBe(FRAME_SCRIPT_HASH);
    const csp = d.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content");
    expect(csp).toBe(`default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:; font-src 'none'; script-src 'sha256-${digest}'`);
  });

  it("puts the policy first in the head, before the message can add anything", () => {
    const d = parse(buildFrameDocument('<meta http-equiv="refresh" content="0;url=https://x.io">', { showImages: false, theme: "light", readingSize: "m" }));
    expect(d.head.firstElementChild!.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(d.querySelector("base")!.getAttribute("target")).toBe("_blank");
    expect(d.body.lastElementChild!.tagName).toBe("SCRIPT");
    expect(buildFrameDocument("x", { showImages: false, theme: "light", readingSize: "m" })).toMatch(/^<!DOCTYPE html>/);
  });

  test.each([
    [true, "light", "s", "img-src https: data: cid:;", "13px", "#2b2e36", "#3b4c8a"],
    [false, "light", "m", "img-src data: cid:;", "15px", "#2b2e36", "#3b4c8a"],
    [false, "dark", "l", "img-src data: cid:;", "18px", "#c9ccd4", "#8ca0e6"],
    [true, "dark", "xl", "img-src https: data: cid:;", "15px", "#c9ccd4", "#8ca0e6"],
  ] as const)("images %s, theme %s, size %s", (showImages, theme, readingSize, img, px, text, link) => {
    const d = parse(buildFrameDocument("<p>x</p>", { showImages, theme, readingSize }));
    expect(d.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content")).toContain(img);
    expect(d.querySelector('meta[name="color-scheme"]')!.getAttribute("content")).toBe(theme);
    const css = d.querySelector("style")!.textContent!;
    expect(css).toContain(`color-scheme:${theme}`);
    expect(css).toContain(`font:${px}/1.6`);
    expect(css).toContain(`color:${text}`);
    expect(css).toContain(`a{color:${link}}`);
  });
});

// A long body comes hidden for the frame's script to show a slice at a time;
// an ordinary one goes straight into the body.
describe("a long body", () => {
  test.each([
    ["an ordinary letter", "<p>x</p>".repeat(100), false],
    ["a body at the limit", "x".repeat(HOLD_FROM), false],
    ["a body past it", "x".repeat(HOLD_FROM + 1), true],
  ])("%s", (_name, html, held) => {
    const d = parse(buildFrameDocument(html, { showImages: false, theme: "light", readingSize: "m" }));
    const holder = d.getElementById("ostrakon-held");
    expect(holder !== null).toBe(held);
    expect((holder ?? d.body).innerHTML.startsWith(html)).toBe(true);
    if (holder) expect(holder.hidden).toBe(true);
    expect(d.body.lastElementChild!.tagName).toBe("SCRIPT");
  });
});

// A text body's run without a place to break a line gets a <wbr> after each
// 200 of its characters, which the person neither sees nor copies; text
// with spaces, line ends or ideographs between shorter runs is unchanged.
describe("textBodyHtml", () => {
  const x = (n: number) => "x".repeat(n);
  test.each([
    ["a short letter", "Hi <there> & bye", "<pre>Hi &lt;there&gt; &amp; bye</pre>"],
    ["a word of 200", x(200), `<pre>${x(200)}</pre>`],
    ["a word of 450", x(450), `<pre>${x(200)}<wbr>${x(200)}<wbr>${x(50)}</pre>`],
    ["lines of 200", `${x(200)}\n${x(200)} ${x(200)}`, `<pre>${x(200)}\n${x(200)} ${x(200)}</pre>`],
    ["letters outside the basic plane", "😀".repeat(201), `<pre>${"😀".repeat(200)}<wbr>😀</pre>`],
    ["ideographs", "中".repeat(500), `<pre>${"中".repeat(500)}</pre>`],
    ["escaped characters", "<".repeat(201), `<pre>${"&lt;".repeat(200)}<wbr>&lt;</pre>`],
  ])("%s", (_name, text, html) => {
    expect(MAX_UNBROKEN_RUN).toBe(200);
    expect(textBodyHtml(text)).toBe(html);
    // What the frame shows reads as the text itself.
    const d = new DOMParser().parseFromString(html, "text/html");
    expect(d.body.textContent).toBe(text);
  });
});
