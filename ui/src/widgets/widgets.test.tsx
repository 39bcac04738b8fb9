import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, test, vi } from "vitest";
import { LangProvider } from "../i18n/LangProvider";
import { Avatar } from "./Avatar";
import { avatarColorIndex, avatarInk, initials } from "./avatar";
import { Button } from "./Button";
import { CountPill } from "./CountPill";
import { Icon, ICON_NAMES } from "./Icon";
import { ContextMenu, Menu, placeInWindow, type MenuItem } from "./Menu";
import { Modal } from "./Modal";

describe("avatar colour and initials", () => {
  test.each([
    ["anna@example.com", 3],
    [" Anna@Example.COM ", 3],
    ["иван@пример.рф", 9],
    ["Иван@Пример.РФ", 9],
    ["😀@x.ru", 8],
    ["𝔸lice@x.ru", 7],
    ["", 2],
    ["a", 5],
  ])("%j takes colour %i", (address, index) => expect(avatarColorIndex(address)).toBe(index));

  test.each([
    ["a", "var(--avatar-ink-dark)"],
    ["anna@example.com", "var(--avatar-ink-dark)"],
    ["иван@пример.рф", "var(--avatar-ink)"],
    ["𝔸lice@x.ru", "var(--avatar-ink)"],
  ])("%j draws its initials in %s", (address, ink) => expect(avatarInk(address)).toBe(ink));

  test.each([
    ["", "?"],
    ["   ", "?"],
    ["анна", "АН"],
    ["Анна Петрова", "АП"],
    ["  анна   мария  петрова ", "АМ"],
    ["j", "J"],
    ["𝔸lice Smith", "𝔸S"],
    ["😀😁😂", "😀😁"],
  ])("initials of %j are %j", (name, text) => expect(initials(name)).toBe(text));

  it("shows the image when there is one, else the initials, and a badge for others", () => {
    const { container, rerender } = render(<Avatar name="Анна Петрова" address="anna@example.com" extra={2} size={50} />);
    const box = container.querySelector(".avatar-initials") as HTMLElement;
    expect(box.textContent).toBe("АП");
    expect(box.style.background).toBe("var(--avatar-3)");
    expect(box.style.fontSize).toBe("20px");
    expect(container.querySelector(".avatar-badge")!.textContent).toBe("+2");
    rerender(<Avatar name="x" address="x" image="data:image/png;base64,iVBO" />);
    expect(container.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,iVBO");
    expect(container.querySelector(".avatar-badge")).toBeNull();
  });
});

describe("small widgets", () => {
  test.each([
    [0, null],
    [-3, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [120, "99+"],
  ])("count %i shows %j", (count, text) => {
    const { container } = render(<CountPill count={count} />);
    expect(container.textContent || null).toBe(text);
  });

  it("has forty icons, hidden unless titled", () => {
    expect(new Set(ICON_NAMES).size).toBe(40);
    const { container, rerender } = render(<Icon name="sync" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("width")).toBe("20");
    rerender(<Icon name="sync" title="Синхронизировать" size={16} />);
    expect(screen.getByRole("img", { name: "Синхронизировать" }).getAttribute("width")).toBe("16");
  });

  it("a loading button is busy and disabled, and shows no icon", () => {
    const onClick = vi.fn();
    const { container, rerender } = render(<Button icon="send" size="sm" onClick={onClick}>Отправить</Button>);
    expect(container.querySelector("svg")!.getAttribute("width")).toBe("16");
    rerender(<Button icon="send" loading onClick={onClick}>Отправить</Button>);
    const b = screen.getByRole("button");
    expect(b).toHaveProperty("disabled", true);
    expect(b.getAttribute("aria-busy")).toBe("true");
    expect(container.querySelector("svg")).toBeNull();
    fireEvent.click(b);
    expect(onClick).not.toHaveBeenCalled();
    rerender(<Button icon="close" aria-label="Закрыть" />);
    expect(screen.getByRole("button").className).toContain("btn-icon-only");
  });
});

function items(log: string[]): MenuItem[] {
  return ["Ответить", "Переслать", "Удалить"].map((label, i) => ({ label, danger: i === 2, separatorBefore: i === 2, onSelect: () => log.push(label) }));
}

describe("menus", () => {
  it("opens from its trigger, moves with arrows, Home and End, and chooses", async () => {
    const log: string[] = [];
    render(<Menu items={items(log)} trigger={(p) => <button {...p}>Ещё</button>} />);
    const trigger = screen.getByText("Ещё");
    await userEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    const entries = screen.getAllByRole("menuitem");
    expect(document.activeElement).toBe(entries[0]);
    await userEvent.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(entries[1]);
    await userEvent.keyboard("{End}");
    expect(document.activeElement).toBe(entries[2]);
    await userEvent.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(entries[0]);
    await userEvent.keyboard("{ArrowUp}{Home}{ArrowDown}{Enter}");
    expect(log).toEqual(["Переслать"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  test.each(["escape", "outside"])("closes on %s", async (how) => {
    render(
      <div>
        <span>снаружи</span>
        <Menu items={items([])} trigger={(p) => <button {...p}>Ещё</button>} />
      </div>,
    );
    await userEvent.click(screen.getByText("Ещё"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    if (how === "escape") await userEvent.keyboard("{Escape}");
    else await userEvent.click(screen.getByText("снаружи"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  test.each([
    [[100, 100, 200, 150, 1000, 800], { left: 100, top: 100 }],
    [[900, 700, 200, 150, 1000, 800], { left: 792, top: 642 }],
    [[-20, -5, 200, 150, 1000, 800], { left: 8, top: 8 }],
    [[10, 10, 2000, 150, 1000, 800], { left: 8, top: 10 }],
  ] as [[number, number, number, number, number, number], { left: number; top: number }][])("a context menu at %j sits at %j", (args, pos) =>
    expect(placeInWindow(...args)).toEqual(pos),
  );

  it("a context menu chooses and closes like a menu", async () => {
    const log: string[] = [];
    const onClose = vi.fn();
    render(<ContextMenu x={10} y={10} items={items(log)} onClose={onClose} />);
    await userEvent.click(screen.getByText("Удалить"));
    expect(log).toEqual(["Удалить"]);
    expect(onClose).toHaveBeenCalled();
  });
});

describe("modal", () => {
  function Host() {
    const [open, setOpen] = useState(false);
    return (
      <LangProvider>
        <button onClick={() => setOpen(true)}>открыть</button>
        {open && (
          <Modal title="Диалог" onClose={() => setOpen(false)} footer={<button>ок</button>}>
            <input aria-label="поле" />
          </Modal>
        )}
      </LangProvider>
    );
  }

  test.each(["escape", "backdrop", "close"])("holds the focus and gives it back on %s", async (how) => {
    render(<Host />);
    const opener = screen.getByText("открыть");
    await userEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Диалог" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByLabelText("поле"));
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByText("ок"));
    await userEvent.tab();
    expect(dialog.contains(document.activeElement)).toBe(true);
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByText("ок"));
    if (how === "escape") await userEvent.keyboard("{Escape}");
    else if (how === "backdrop") fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    else await userEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("a press inside the dialog does not close it", async () => {
    render(<Host />);
    await userEvent.click(screen.getByText("открыть"));
    fireEvent.mouseDown(screen.getByLabelText("поле"));
    await act(async () => {});
    expect(screen.queryByRole("dialog")).not.toBeNull();
  });

  // A pane that takes the place of the button that opened it, as the
  // account editor takes the account list's: the focus falls to the page.
  function Replacing({ outer }: { outer: () => void }) {
    const [editing, setEditing] = useState(false);
    const [inner, setInner] = useState(false);
    return (
      <LangProvider>
        <button>список</button>
        <Modal title="Настройки" onClose={outer}>
          {editing ? <p>редактор</p> : <button onClick={() => setEditing(true)}>Изменить</button>}
          <button onClick={() => setInner(true)}>ещё</button>
          {inner && (
            <Modal title="Вложенный" onClose={() => setInner(false)}>
              <input aria-label="вложенное поле" />
            </Modal>
          )}
        </Modal>
      </LangProvider>
    );
  }

  it("whose focused control was replaced takes the focus back, and Escape still closes it", async () => {
    const outer = vi.fn();
    render(<Replacing outer={outer} />);
    await userEvent.click(screen.getByText("Изменить"));
    await act(async () => {});
    const dialog = screen.getByRole("dialog", { name: "Настройки" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    // Escape from the page itself, where the focus was left before.
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(outer).toHaveBeenCalledTimes(1);
  });

  it("focus moved out of the topmost dialog comes back; Escape closes only the topmost", async () => {
    const outer = vi.fn();
    render(<Replacing outer={outer} />);
    await userEvent.click(screen.getByText("ещё"));
    const inner = screen.getByRole("dialog", { name: "Вложенный" });
    expect(document.activeElement).toBe(screen.getByLabelText("вложенное поле"));
    screen.getByText("список").focus();
    expect(inner.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Вложенный" })).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(outer).toHaveBeenCalledTimes(1);
  });
});
