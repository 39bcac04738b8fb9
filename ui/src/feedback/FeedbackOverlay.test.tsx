import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, test, vi } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { useApp, type AppActions, type AppState } from "../shell/AppProvider";
import { OverlayRouter } from "../shell/OverlayRouter";

let engine: FakeEngine;
let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return <OverlayRouter />;
}
const user = userEvent.setup({ applyAccept: false });
const png = (name: string, size = 4) => new File([new Uint8Array(size).fill(66)], name, { type: "image/png" });
const thumbs = () => Array.from(document.querySelectorAll(".fb-thumb img")).map((i) => i.getAttribute("alt"));
const warning = () => document.querySelector(".fb-warning")?.textContent ?? null;

beforeEach(async () => {
  engine = quietEngine().reply("submit_feedback", null);
  renderWithProviders(<Probe />);
  await flush();
  act(() => app.openOverlay({ kind: "feedback" }));
  await flush();
});

const pick = async (files: File[]) => {
  await user.upload(screen.getByTestId("feedback-files") as HTMLInputElement, files);
  await flush();
  await flush();
};
const sendButton = () => screen.getByRole("button", { name: "Отправить" }) as HTMLButtonElement;

describe("attaching", () => {
  test.each<[string, () => File[], string[], string | null]>([
    ["seven images", () => Array.from({ length: 7 }, (_, i) => png(`s${i}.png`)), ["s0.png", "s1.png", "s2.png", "s3.png", "s4.png"], "Можно приложить не больше 5 изображений."],
    ["one of three at 11 MiB", () => [png("a.png"), png("big.png", 11 * 1024 * 1024), png("c.png")], ["a.png", "c.png"], "Некоторые файлы больше 10 МБ и не были добавлены."],
    ["a PDF beside an image", () => [new File(["%PDF"], "doc.pdf", { type: "application/pdf" }), png("a.png")], ["a.png"], null],
  ])("%s", async (_n, files, taken, warned) => {
    await pick(files());
    await vi.waitFor(() => expect(thumbs()).toEqual(taken));
    expect(warning()).toBe(warned);
    expect(!!screen.queryByRole("button", { name: "Добавить" })).toBe(taken.length < 5);
    expect((screen.getByTestId("feedback-files") as HTMLInputElement).value).toBe("");
  });

  it("a later pass counts the images already there; removing keeps the warning", async () => {
    await pick([png("a.png"), png("b.png"), png("c.png")]);
    await pick([png("d.png"), png("e.png"), png("f.png")]);
    await vi.waitFor(() => expect(thumbs()).toEqual(["a.png", "b.png", "c.png", "d.png", "e.png"]));
    await user.click(screen.getByRole("button", { name: "Убрать b.png" }));
    expect(thumbs()).toEqual(["a.png", "c.png", "d.png", "e.png"]);
    expect(warning()).toBe("Можно приложить не больше 5 изображений.");
  });
});

describe("sending", () => {
  it("focuses the text, needs a non-blank message and sends it trimmed with the wire kind", async () => {
    const text = screen.getByLabelText("Сообщение");
    expect(document.activeElement).toBe(text);
    await user.type(text, "   ");
    expect(sendButton().disabled).toBe(true);
    await user.click(screen.getByRole("button", { name: "Проблема" }));
    expect(text.getAttribute("placeholder")).toBe("Что пошло не так? Как воспроизвести?");
    await user.type(text, " Падает при открытии  ");
    await pick([png("a.png")]);
    await user.click(sendButton());
    await flush();
    expect(engine.callsOf("submit_feedback")).toEqual([{ kind: "bug", text: "Падает при открытии", email: null, images: [{ name: "a.png", mime: "image/png", data_b64: btoa("BBBB") }] }]);
    expect(screen.getByText("Спасибо за помощь!")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Готово" }));
    expect(app.overlay.kind).toBe("none");
  });

  test.each<[string, () => void, string, boolean]>([
    ["not configured", () => engine.fail("submit_feedback", "feedback-not-configured"), "Отправка отзыва не настроена", false],
    ["unsupported here", () => engine.fail("submit_feedback", "feedback-web-unsupported"), "Отправка отзыва не настроена", false],
    ["a network failure", () => engine.fail("submit_feedback", "feedback-network-error"), "Не удалось отправить", true],
    ["a broken channel", () => engine.breakChannel("submit_feedback"), "Не удалось отправить", true],
  ])("%s ends in its view", async (_n, script, title, retry) => {
    script();
    await user.type(screen.getByLabelText("Сообщение"), "idea");
    await user.click(sendButton());
    await flush();
    expect(screen.getByText(title)).toBeTruthy();
    expect(!!screen.queryByRole("button", { name: "Повторить" })).toBe(retry);
  });

  it("retry passes through sending and resends the same report", async () => {
    engine.fail("submit_feedback", "feedback-server-error", { once: true });
    await user.type(screen.getByLabelText("Сообщение"), "idea");
    await pick([png("a.png")]);
    await user.click(sendButton());
    await flush();
    engine.hold("submit_feedback");
    await user.click(screen.getByRole("button", { name: "Повторить" }));
    expect((screen.getByLabelText("Сообщение") as HTMLTextAreaElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Отправляем…" })).toBeTruthy();
    engine.heldCalls("submit_feedback")[0]!.resolve(null);
    await flush();
    expect(screen.getByText("Спасибо за помощь!")).toBeTruthy();
    const [first, second] = engine.callsOf("submit_feedback");
    expect(second).toEqual(first);
  });
});
