import { fireEvent, screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { DraftsScreen } from "./DraftsScreen";

const draft = (id: string) => ({ id, to: [`Анна <${id}@example.com>`], subject: `тема ${id}`, snippet: "", date: 1_700_000_000_000, conversation_id: null });
const ids = () => Array.from(document.querySelectorAll("[data-draft-id]")).map((e) => e.getAttribute("data-draft-id"));

async function deleteRow(id: string) {
  const row = document.querySelector<HTMLElement>(`[data-draft-id="${id}"]`)!;
  fireEvent.click(within(row).getByLabelText("Действия"));
  fireEvent.click(screen.getByText("Удалить черновик"));
  await flush();
}

it("hides a deleted draft at once and Undo brings it back", async () => {
  let list = [draft("d1"), draft("d2"), draft("d3")];
  const engine = quietEngine().reply("list_drafts", () => list).reply("undo_action", false);
  engine.hold("delete");
  renderWithProviders(<DraftsScreen />);
  await flush();
  await deleteRow("d2");
  expect(ids()).toEqual(["d1", "d3"]);
  list = [draft("d1"), draft("d3")];
  engine.heldCalls("delete")[0]!.resolve(["a1"]);
  await flush();
  expect(engine.callsOf("delete")).toEqual([{ messageIds: ["d2"] }]);
  list = [draft("d1"), draft("d2"), draft("d3")];
  fireEvent.click(screen.getByText("Отменить"));
  await flush();
  expect(engine.callsOf("undo_action")).toEqual([{ actionId: "a1" }]);
  expect(screen.getByText("Не удалось отменить")).toBeTruthy();
  expect(ids()).toEqual(["d1", "d2", "d3"]);
});

it("puts a draft back at its place when the delete fails", async () => {
  const engine = quietEngine().reply("list_drafts", [draft("d1"), draft("d2"), draft("d3")]);
  engine.hold("delete");
  engine.hold("list_drafts");
  renderWithProviders(<DraftsScreen />);
  await flush();
  engine.heldCalls("list_drafts")[0]!.resolve([draft("d1"), draft("d2"), draft("d3")]);
  await flush();
  await deleteRow("d2");
  engine.heldCalls("delete")[0]!.reject("database error: busy");
  await flush();
  expect(ids()).toEqual(["d1", "d2", "d3"]);
  expect(screen.getByText("Не удалось удалить черновик")).toBeTruthy();
});

it("says when there are no drafts", async () => {
  quietEngine().reply("list_drafts", []);
  renderWithProviders(<DraftsScreen />);
  await flush();
  expect(screen.getByText("Черновиков нет.")).toBeTruthy();
});

it.each([
  ["no snippet", "", null],
  ["a snippet that repeats the subject", "тема d1", null],
  ["the subject again with spaces around", "  тема d1 ", null],
  ["a snippet of its own", "Текст письма", "Текст письма"],
])("a draft with %s shows its subject and only a snippet of its own", async (_, snippet, shown) => {
  quietEngine().reply("list_drafts", [{ ...draft("d1"), snippet }]);
  renderWithProviders(<DraftsScreen />);
  await flush();
  const row = document.querySelector<HTMLElement>('[data-draft-id="d1"]')!;
  expect(row.querySelector(".draft-line1 .draft-to")!.textContent).toBe("Анна <d1@example.com>");
  expect(row.querySelector(".draft-line2 .draft-subject")!.textContent).toBe("тема d1");
  expect(row.querySelector(".draft-snippet")?.textContent ?? null).toBe(shown);
});
