import { fireEvent, screen } from "@testing-library/react";
import { useEffect } from "react";
import { expect, it } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { wireConversation, wireIdentity } from "../../test/mail-fixtures";
import { useApp } from "../shell/AppProvider";
import { SearchOverlay } from "./SearchOverlay";

function Open() {
  const { openOverlay, overlay, selectedConversationId } = useApp();
  useEffect(() => openOverlay({ kind: "search" }), [openOverlay]);
  return (
    <>
      <output data-testid="state">{`${overlay.kind}|${selectedConversationId ?? ""}`}</output>
      {overlay.kind === "search" && <SearchOverlay />}
    </>
  );
}

const hit = (id: string, conv: string, subject: string) => ({ message_id: id, conversation_id: conv, subject, snippet: "…" });

it("shows only the answer to the last query when answers come back in reverse", async () => {
  const engine = quietEngine().reply("list_identities", []);
  engine.hold("search");
  renderWithProviders(<Open />);
  await flush();
  const field = screen.getByRole("textbox", { name: "Поиск" });
  for (const q of ["о", "от", "отч"]) fireEvent.change(field, { target: { value: q } });
  await flush();
  const held = engine.heldCalls("search");
  expect(held.map((h) => h.args.query)).toEqual(["о", "от", "отч"]);
  held[2]!.resolve({ hits: [hit("m3", "c9", "третий")] });
  held[1]!.resolve({ hits: [hit("m2", "c9", "второй")] });
  held[0]!.reject("boom");
  await flush();
  expect(screen.getByText("третий")).toBeTruthy();
  expect(screen.queryByText("второй")).toBeNull();
  expect(screen.queryByText("Не удалось выполнить поиск")).toBeNull();
  // a hit without a listed conversation shows its subject and still opens
  fireEvent.click(screen.getByText("третий"));
  expect(screen.getByTestId("state").textContent).toBe("none|c9");
});

it("matches people by free text only, and opens one only with a conversation", async () => {
  quietEngine()
    .reply("list_identities", [
      wireIdentity("anna", { name: "Анна Петрова" }),
      wireIdentity("me", { name: "Анна Я", is_self: true }),
      wireIdentity("spam", { name: "Анна Спам", only_spam: true }),
      wireIdentity("lonely", { name: "Анна Без Писем" }),
    ])
    .reply("list_conversations", [wireConversation("c1", { identity_id: "anna" })])
    .reply("search", { hits: [] });
  renderWithProviders(<Open />);
  await flush();
  const field = screen.getByRole("textbox");
  fireEvent.change(field, { target: { value: "is:unread" } });
  await flush();
  expect(screen.getByText("Ничего не нашли.")).toBeTruthy();
  fireEvent.change(field, { target: { value: "from:x АННА" } });
  await flush();
  expect(screen.getByText("Люди (2)")).toBeTruthy();
  fireEvent.click(screen.getByText("Анна Без Писем"));
  expect(screen.getByTestId("state").textContent).toBe("search|");
  fireEvent.click(screen.getByText("Анна Петрова"));
  expect(screen.getByTestId("state").textContent).toBe("none|c1");
});

it("appends operator chips with one space", async () => {
  quietEngine().reply("list_identities", []).reply("search", { hits: [] });
  renderWithProviders(<Open />);
  await flush();
  fireEvent.click(screen.getByText("from:"));
  expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("from:");
});

it("shows a hit without a subject or a text with neither, not as null", async () => {
  quietEngine()
    .reply("list_identities", [])
    .reply("search", { hits: [{ message_id: "m1", conversation_id: "c1", subject: null, snippet: null }] });
  renderWithProviders(<Open />);
  await flush();
  fireEvent.change(screen.getByRole("textbox", { name: "Поиск" }), { target: { value: "отчёт" } });
  await flush();
  const line = document.querySelector(".search-hit-line");
  expect(line?.textContent).toBe(" · ");
  expect(document.querySelector(".search-hit")?.textContent).not.toContain("null");
});
