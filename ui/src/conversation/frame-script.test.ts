import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, test, vi } from "vitest";
import { FRAME_SCRIPT, FRAME_SCRIPT_HASH } from "virtual:frame-script";

describe("the message frame script", () => {
  // Each run adds its listeners to the one test document; take them off again.
  const added: [EventTarget, string, EventListenerOrEventListenerObject, boolean | AddEventListenerOptions | undefined][] = [];
  afterEach(() => {
    for (const [target, type, fn, opts] of added.splice(0)) target.removeEventListener(type, fn, opts);
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  it("is the file's text, and its hash is the standard base64 SHA-256 of exactly that text", () => {
    const file = readFileSync(resolve(import.meta.dirname, "frame-script.js"), "utf8");
    expect(FRAME_SCRIPT).toBe(file.replace(/\s+$/, ""));
    expect(FRAME_SCRIPT_HASH).toBe(createHash("sha256").update(FRAME_SCRIPT, "utf8").digest("base64"));
    expect(FRAME_SCRIPT_HASH).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(FRAME_SCRIPT).not.toContain("</script");
  });

  function run() {
    const posted: unknown[] = [];
    vi.spyOn(window, "postMessage").mockImplementation((data: unknown, origin?: unknown) => {
      posted.push([data, origin]);
    });
    for (const target of [document, window]) {
      const original = target.addEventListener.bind(target);
      vi.spyOn(target, "addEventListener").mockImplementation((type, fn, opts) => {
        added.push([target, type, fn!, opts]);
        original(type, fn, opts);
      });
    }
    new Function(FRAME_SCRIPT)();
    return posted;
  }

  it("reports the height at once and on load", () => {
    document.body.innerHTML = "<p>Привет</p>";
    Object.defineProperty(document.body, "scrollHeight", { configurable: true, value: 321 });
    const posted = run();
    expect(posted).toEqual([[{ type: "ostrakon:height", height: 321 }, "*"]]);
    window.dispatchEvent(new Event("load"));
    expect(posted).toHaveLength(2);
  });

  test.each([
    ['<a href="https://example.com/x?y=1"><b id="t">link</b></a>', "https://example.com/x?y=1", true],
    ['<a href="mailto:a@b.ru" id="t">mail</a>', "mailto:a@b.ru", true],
    ['<a href="javascript:alert(1)" id="t">raw</a>', "javascript:alert(1)", true],
    ['<a href="" id="t">empty</a>', null, false],
    ['<a id="t">no href</a>', null, false],
    ['<span id="t">text</span>', null, false],
  ])("a click on %s posts %j", (html, href, cancelled) => {
    document.body.innerHTML = html;
    const posted = run();
    posted.length = 0;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.getElementById("t")!.dispatchEvent(click);
    expect(posted).toEqual(href === null ? [] : [[{ type: "ostrakon:link", href }, "*"]]);
    expect(click.defaultPrevented).toBe(cancelled);
  });

  // A large body arrives hidden and is moved into view slice by slice, each
  // in a task of its own, reporting the height after each; what shows in
  // the end is the body as it came, and the page gets its turn between
  // the slices.
  // An element of more children than any ordinary one holds goes on in a
  // block a slice: its text and its elements are the same, its lines may
  // end at a slice's edge.
  test.each([
    ["many paragraphs", "<p>para <b>bold</b> text</p>".repeat(1500), null],
    ["a long word with its breaks", ("x".repeat(200) + "<wbr>").repeat(900), null],
    ["one long text", "<pre>" + "line of text\n".repeat(20000) + "</pre>", null],
    ["a table among text", "<p>words</p>".repeat(1500) + "<table><tbody>" + "<tr><td>cell</td><td>two</td></tr>".repeat(2000) + "</tbody></table><p>after</p>", null],
    ["deep nesting", "<div><span>t</span>".repeat(1500) + "</div>".repeat(1500), null],
    ["a run past the children of an element", ("x".repeat(200) + "<wbr>").repeat(6000), "wbr"],
    ["paragraphs past the children of an element", "<p>para <b>bold</b></p>".repeat(6000), "p, b"],
  ])("reveals %s whole, a slice at a time", async (_name, body, counted) => {
    const source = new DOMParser().parseFromString(body, "text/html").body;
    const expected = source.innerHTML;
    document.body.innerHTML = `<div id="ostrakon-held" hidden>${body}</div>`;
    const posted = run();
    const heights = () => posted.filter((p) => (p as [{ type: string }])[0].type === "ostrakon:height").length;
    let turns = 0;
    while (document.getElementById("ostrakon-held")) {
      await new Promise((r) => setTimeout(r, 0));
      if (++turns > 100000) throw new Error("the body never came whole");
    }
    if (counted) {
      expect(document.body.textContent).toBe(source.textContent);
      expect(document.body.querySelectorAll(counted)).toHaveLength(source.querySelectorAll(counted).length);
    } else {
      expect(document.body.innerHTML).toBe(expected);
    }
    expect(heights()).toBeGreaterThan(2);
  });
});
