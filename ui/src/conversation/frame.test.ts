import { createHash } from "node:crypto";
import { describe, expect, it, test } from "vitest";
import { FRAME_SCRIPT, FRAME_SCRIPT_HASH } from "virtual:frame-script";
import { buildFrameDocument } from "./frame";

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
