import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeAll, describe, expect, it, test, vi } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { linkHref } from "./LinkDialog";
import { RichEditor } from "./RichEditor";

// jsdom lays nothing out; the editor asks ranges where the caret is.
beforeAll(() => {
  const none = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
  Range.prototype.getClientRects ??= none;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
});

const dialog = () => within(screen.getByRole("dialog"));

async function mount(html: string) {
  quietEngine();
  const onChange = vi.fn<(html: string, text: string) => void>();
  renderWithProviders(<RichEditor valueHtml={html} onChange={onChange} />);
  await flush();
  const area = document.querySelector<HTMLElement>(".ProseMirror")!;
  return { onChange, area, lastHtml: () => onChange.mock.calls.at(-1)?.[0] ?? "" };
}

function selectAll(area: HTMLElement) {
  act(() => {
    area.focus();
    fireEvent.keyDown(area, { key: "a", code: "KeyA", ctrlKey: true });
  });
}

/** A toolbar press as a mouse makes it: the press first, then the click. */
function press(label: string): boolean {
  const button = screen.getByRole("button", { name: label });
  let kept = true;
  act(() => {
    kept = !fireEvent.mouseDown(button);
    fireEvent.click(button);
  });
  return kept;
}

describe("RichEditor text", () => {
  it("gives an empty line typed between two paragraphs as one blank line of plain text", async () => {
    const { area, onChange } = await mount("<p>Привет</p><p></p><p>мир</p><p>и<br>ещё</p>");
    selectAll(area);
    press("Жирный");
    expect(onChange.mock.calls.at(-1)?.[1]).toBe("Привет\n\nмир\n\nи\nещё");
  });
});

describe("RichEditor toolbar", () => {
  it("keeps the selection: buttons take no focus and act on the selected text", async () => {
    const { area, lastHtml } = await mount("<p>Привет</p><p>мир</p>");
    for (const b of screen.getByRole("toolbar").querySelectorAll("button")) expect(b.tabIndex).toBe(-1);
    selectAll(area);
    expect(press("Жирный")).toBe(true);
    expect(lastHtml()).toBe("<p><strong>Привет</strong></p><p><strong>мир</strong></p>");
  });

  it("centres the paragraph and puts it back to the left", async () => {
    const { area, lastHtml } = await mount("<p>Привет</p>");
    selectAll(area);
    const centre = screen.getByRole("button", { name: "Выравнивание по центру" });
    press("Выравнивание по центру");
    expect(lastHtml()).toBe('<p style="text-align: center;">Привет</p>');
    expect(centre.getAttribute("aria-pressed")).toBe("true");
    press("Выравнивание по центру");
    expect(lastHtml()).not.toContain("center");
    expect(centre.getAttribute("aria-pressed")).toBe("false");
  });
});

describe("the link dialog", () => {
  it("links the selected text, the blocks joined by a space, and ends the link", async () => {
    const { area, lastHtml } = await mount("<p>Привет</p><p>мир</p>");
    selectAll(area);
    press("Ссылка");
    const text = dialog().getByLabelText("Текст") as HTMLInputElement;
    expect(text.value).toBe("Привет мир");
    const url = dialog().getByLabelText("Ссылка") as HTMLInputElement;
    expect(url.value).toBe("https://");
    fireEvent.change(url, { target: { value: "  https://example.com/a  " } });
    fireEvent.keyDown(url, { key: "Enter" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(lastHtml()).toMatch(/^<p><a [^>]*href="https:\/\/example\.com\/a"[^>]*>Привет мир<\/a> <\/p>$/);
  });

  it("uses the address as the text when the text is blank", async () => {
    const { area, lastHtml } = await mount("<p></p>");
    area.focus();
    press("Ссылка");
    fireEvent.change(dialog().getByLabelText("Ссылка"), { target: { value: "mailto:anna@example.com" } });
    fireEvent.click(dialog().getByRole("button", { name: "Вставить" }));
    await flush();
    expect(lastHtml()).toMatch(/>mailto:anna@example\.com<\/a> <\/p>$/);
  });

  it("is not opened inside a link: the link goes instead", async () => {
    const { area, lastHtml } = await mount('<p><a href="https://example.com">сайт</a></p>');
    selectAll(area);
    expect(screen.getByRole("button", { name: "Ссылка" }).getAttribute("aria-pressed")).toBe("true");
    press("Ссылка");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(lastHtml()).toBe("<p>сайт</p>");
  });

  it("refuses addresses that are not web or mail links", async () => {
    const { area, onChange } = await mount("<p>жми</p>");
    selectAll(area);
    press("Ссылка");
    const url = dialog().getByLabelText("Ссылка");
    const insert = dialog().getByRole("button", { name: "Вставить" }) as HTMLButtonElement;
    for (const bad of ["", "   ", "javascript:alert(1)", " JavaScript:alert(1)"]) {
      fireEvent.change(url, { target: { value: bad } });
      expect(insert.disabled, bad).toBe(true);
      fireEvent.keyDown(url, { key: "Enter" });
    }
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
  });
});

test.each([
  ["https://example.com/a?b#c", "https://example.com/a?b#c"],
  ["  HTTP://example.com  ", "HTTP://example.com"],
  ["mailto:anna@example.com", "mailto:anna@example.com"],
  ["https://", null],
  ["mailto:", null],
  ["javascript:alert(1)", null],
  ["\u0001javascript:alert(1)", null],
  ["java\tscript:alert(1)", null],
  ["data:text/html,<script>alert(1)</script>", null],
  ["file:///etc/passwd", null],
  ["example.com", null],
  ["//example.com", null],
])("linkHref(%j)", (typed, href) => {
  expect(linkHref(typed)).toBe(href);
});
