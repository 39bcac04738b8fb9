import { fireEvent, screen, within } from "@testing-library/react";
import { expect, it, test } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { OutboxScreen } from "./OutboxScreen";

const item = (id: string, state: string, over: Record<string, unknown> = {}) => ({ id, to: ["x@example.com"], subject: `s ${id}`, state, last_error: null, ...over });
const row = (id: string) => document.querySelector<HTMLElement>(`[data-outbox-id="${id}"]`)!;

it("discards in two presses on one item; arming another moves the arming", async () => {
  const engine = quietEngine()
    .reply("list_outbox", [item("o1", "error", { last_error: "550 refused" }), item("o2", "error")])
    .reply("discard_outbox", true);
  renderWithProviders(<OutboxScreen />);
  await flush();
  expect(screen.getByText("550 refused")).toBeTruthy();
  const del = (id: string) => within(row(id)).getByLabelText("Удалить письмо из очереди отправки");
  fireEvent.click(del("o1"));
  expect(del("o1").textContent).toBe("Удалить письмо?");
  fireEvent.click(del("o2"));
  expect(del("o1").textContent).toBe("Удалить");
  fireEvent.click(del("o2"));
  await flush();
  expect(engine.callsOf("discard_outbox")).toEqual([{ actionId: "o2" }]);
  expect(screen.getByText("Письмо удалено из очереди")).toBeTruthy();
});

test.each([
  [true, "Отправка отменена"],
  [false, "Не удалось отменить: уже отправлено"],
])("cancelling a queued send answered %s", async (answer, text) => {
  const engine = quietEngine().reply("list_outbox", [item("o1", "queued"), item("o2", "sending")]).reply("cancel_send", answer);
  renderWithProviders(<OutboxScreen />);
  await flush();
  expect(within(row("o2")).queryAllByRole("button")).toHaveLength(0);
  fireEvent.click(within(row("o1")).getByLabelText("Отменить отправку"));
  await flush();
  expect(engine.callsOf("cancel_send")).toEqual([{ actionId: "o1" }]);
  expect(screen.getByText(text)).toBeTruthy();
});

it("says the queue is empty", async () => {
  quietEngine().reply("list_outbox", []);
  renderWithProviders(<OutboxScreen />);
  await flush();
  expect(screen.getByText("Исходящих нет.")).toBeTruthy();
});
