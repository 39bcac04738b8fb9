import { act, fireEvent, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { giveElementsSize, wireConversation, wireIdentity, wireMessage, wireOpening } from "../../test/mail-fixtures";
import { backend } from "../bridge/backend";
import { useCoreReload } from "../bridge/events";
import { useApp } from "../shell/AppProvider";
import { ConversationView } from "../conversation/ConversationView";
import { IdentityCard } from "./IdentityCard";

let restore: () => void;
beforeEach(() => {
  restore = giveElementsSize();
});
afterEach(() => restore());

// Counts the reloads a list screen would make.
let reloads = 0;
function Host({ id }: { id: string }) {
  const { overlay, openOverlay, selectedConversationId } = useApp();
  useCoreReload(() => reloads++, 0);
  useEffect(() => openOverlay({ kind: "identity", identityId: id }), [id, openOverlay]);
  return (
    <>
      <output data-testid="state">{`${overlay.kind === "identity" ? overlay.identityId : overlay.kind}|${selectedConversationId ?? ""}`}</output>
      {overlay.kind === "identity" && <IdentityCard identityId={overlay.identityId} />}
    </>
  );
}

const anna = wireIdentity("anna", { name: "Анна", addresses: ["anna@example.com", "anna@work.example"] });
const boris = wireIdentity("boris", { name: "Борис" });

async function mount(engine: ReturnType<typeof quietEngine>) {
  await act(async () => {
    await backend.listIdentities();
  });
  renderWithProviders(<Host id="anna" />);
  await flush();
  await flush();
  return engine;
}

beforeEach(() => {
  reloads = 0;
});

it("splits a secondary address only, and disables the rest while it runs", async () => {
  const engine = quietEngine()
    .reply("list_identities", [anna, boris])
    .reply("list_conversations", [wireConversation("c1", { identity_id: "anna" })])
    .reply("merge_candidates", [{ identityId: "boris", name: "Борис", address: "boris@example.com", reason: "name" }]);
  engine.hold("split_identity");
  await mount(engine);
  const primary = document.querySelector('[data-address="anna@example.com"]')!;
  expect(primary.querySelector("button")).toBeNull();
  fireEvent.click(screen.getByText("Разъединить"));
  await flush();
  expect(engine.callsOf("split_identity")).toEqual([{ address: "anna@work.example", displayName: null }]);
  expect((screen.getByText("Объединить с другим контактом").closest("button") as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByText("Объединить").closest("button") as HTMLButtonElement).disabled).toBe(true);
  engine.reply("list_identities", [wireIdentity("anna", { name: "Анна" }), boris]);
  engine.heldCalls("split_identity")[0]!.resolve("new-id");
  await flush();
  expect(screen.getByText("Адрес отделён в новый контакт")).toBeTruthy();
  expect(document.querySelector('[data-address="anna@work.example"]')).toBeNull();
  // No engine event follows a split: the lists are told to reload all the same.
  await flush(5);
  expect(reloads).toBe(1);
});

// The merge picker's answers: `people` from the range's offset.
const offering = (people: ReturnType<typeof wireIdentity>[]) => (a: Record<string, unknown>) => ({
  total: people.length,
  rows: people.slice(Number(a.offset), Number(a.offset) + Number(a.limit)),
});
const offered = () => Array.from(document.querySelectorAll(".merge-item")).map((b) => b.lastElementChild!.textContent);

it("merges through the picker, which lists whom the engine offers for this identity, then shows the target", async () => {
  const engine = quietEngine()
    .reply("list_identities", [anna, boris])
    .reply("list_identity_range", offering([boris]))
    .reply("list_conversations", [])
    .reply("merge_candidates", [])
    .reply("merge_identities", null);
  await mount(engine);
  expect((screen.getByText("Заглушить").closest("button") as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByText("Открыть диалог").closest("button") as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByText("Объединить с другим контактом"));
  await flush();
  expect(offered()).toEqual(["boris@example.com"]);
  expect(engine.callsOf("list_identity_range").at(-1)).toEqual({ excludeId: "anna", query: "", offset: 0, limit: 200 });
  expect(reloads).toBe(0);
  fireEvent.click(document.querySelector(".merge-item")!);
  await flush();
  expect(engine.callsOf("merge_identities")).toEqual([{ fromIdentityId: "anna", intoIdentityId: "boris" }]);
  await flush(5);
  expect(reloads).toBe(1);
  expect(screen.getByText("Объединено с «Борис»")).toBeTruthy();
  expect(screen.getByTestId("state").textContent).toBe("boris|");
});

it("asks for the picker's first people as the card opens, so the first picker lists them without a wait", async () => {
  const engine = quietEngine()
    .reply("list_identities", [anna, boris])
    .reply("list_conversations", [wireConversation("c1", { identity_id: "anna" })])
    .reply("merge_candidates", []);
  engine.hold("list_identity_range");
  renderWithProviders(<Host id="anna" />);
  await flush();
  expect(engine.callsOf("list_identity_range")).toEqual([{ excludeId: "anna", query: "", offset: 0, limit: 200 }]);
  engine.heldCalls("list_identity_range")[0]!.resolve({ total: 1, rows: [boris] });
  await flush();
  fireEvent.click(screen.getByText("Объединить с другим контактом"));
  expect(screen.queryByText("Загружаем контакты…")).toBeNull();
  expect(offered()).toEqual(["boris@example.com"]);
});

it("renames, keeping the editor open when it fails", async () => {
  const engine = quietEngine()
    .reply("list_identities", [anna])
    .reply("list_conversations", [wireConversation("c1", { identity_id: "anna" })])
    .reply("merge_candidates", [])
    .fail("rename_identity", "database error: busy");
  await mount(engine);
  fireEvent.click(screen.getByTitle("Изменить имя"));
  const field = screen.getByRole("textbox", { name: "Имя собеседника" });
  // The editor takes the focus, so typing goes to it and Escape reaches the card.
  expect(document.activeElement).toBe(field);
  fireEvent.change(field, { target: { value: "  Анна П.  " } });
  fireEvent.keyDown(field, { key: "Enter" });
  await flush();
  expect(engine.callsOf("rename_identity")).toEqual([{ identityId: "anna", name: "Анна П." }]);
  expect(screen.getByText("Не удалось сохранить имя")).toBeTruthy();
  expect(screen.getByPlaceholderText("Имя собеседника")).toBeTruthy();
  fireEvent.click(screen.getByText("Открыть диалог"));
  expect(screen.getByTestId("state").textContent).toBe("none|c1");
});

it("the picker shows the people last offered at once, sends what is typed, and shows only the answer to the last query", async () => {
  const vera = wireIdentity("vera", { name: "Вера", primary_address: "v.petrova@mail.example", addresses: ["v.petrova@mail.example"] });
  const engine = quietEngine()
    .reply("list_identities", [anna, boris, vera])
    .reply("list_identity_range", offering([boris, vera]))
    .reply("list_conversations", [])
    .reply("merge_candidates", []);
  await mount(engine);
  engine.hold("list_identity_range");
  fireEvent.click(screen.getByText("Объединить с другим контактом"));
  await flush();
  expect(offered()).toEqual(["boris@example.com", "v.petrova@mail.example"]);
  const field = screen.getByRole("textbox", { name: "Имя или адрес…" });
  fireEvent.change(field, { target: { value: "  ВЕ" } });
  await flush();
  fireEvent.change(field, { target: { value: "  ВЕРА " } });
  await flush();
  expect(engine.callsOf("list_identity_range").slice(-2).map((a) => a.query)).toEqual(["  ВЕ", "  ВЕРА "]);
  const held = engine.heldCalls("list_identity_range");
  // The last query's answer first; the earlier one, late, changes nothing.
  await act(async () => held.at(-1)!.resolve({ total: 1, rows: [vera] }));
  await act(async () => held.at(-2)!.resolve({ total: 2, rows: [boris, vera] }));
  await flush();
  expect(offered()).toEqual(["v.petrova@mail.example"]);
  await act(async () => held.at(-1)!.resolve({ total: 0, rows: [] }));
  fireEvent.change(field, { target: { value: "анна" } });
  await flush();
  await act(async () => engine.heldCalls("list_identity_range").at(-1)!.resolve({ total: 0, rows: [] }));
  await flush();
  expect(screen.getByText("Подходящих контактов нет")).toBeTruthy();
});

it("the picker asks for the people a scroll reaches, with the query typed", async () => {
  const people = Array.from({ length: 1000 }, (_, i) => wireIdentity(`p${i}`, { name: `P ${i}`, primary_address: `p${i}@example.com` }));
  const engine = quietEngine()
    .reply("list_identities", [anna])
    .reply("list_identity_range", offering(people))
    .reply("list_conversations", [])
    .reply("merge_candidates", []);
  await mount(engine);
  fireEvent.click(screen.getByText("Объединить с другим контактом"));
  await flush();
  fireEvent.change(screen.getByRole("textbox", { name: "Имя или адрес…" }), { target: { value: "p" } });
  await flush();
  const list = document.querySelector(".merge-list")!;
  expect(Math.round(parseFloat((list.firstElementChild as HTMLElement).style.height) / 48)).toBe(1000);
  for (let i = 0; i < 100 && !offered().includes("p500@example.com"); i++) {
    list.scrollTop += 400;
    fireEvent.scroll(list);
    await flush();
  }
  expect(offered()).toContain("p500@example.com");
  const calls = engine.callsOf("list_identity_range").filter((a) => a.query === "p");
  expect(calls[0]).toEqual({ excludeId: "anna", query: "p", offset: 0, limit: 200 });
  expect(calls.some((a) => Number(a.offset) <= 500 && Number(a.offset) + Number(a.limit) > 500)).toBe(true);
  expect(calls.every((a) => Number(a.offset) % 200 === 0 && Number(a.limit) <= 1000)).toBe(true);
});

it("in a fresh session, shows every address of the person once its own load answers, and so does the conversation's header", async () => {
  // Nothing has listed the identities: the only entry the cache has is the
  // conversation row's, which knows the primary address alone.
  const engine = quietEngine()
    .reply("list_conversations", [wireConversation("c1", { identity_id: "anna", name: "Анна", primary_address: "anna@example.com" })])
    .compose("open_conversation", wireOpening)
    .reply("get_conversation", wireConversation("c1", { identity_id: "anna", name: "Анна", primary_address: "anna@example.com" }))
    .reply("list_messages", [wireMessage("m1", "c1", { from_identity_id: "anna" })])
    .reply("get_message_body", { html: "<p>x</p>", blocked_remote: 0, attachments: [] })
    .reply("merge_candidates", []);
  engine.hold("list_identities");
  function Conversation() {
    const { selectConversation } = useApp();
    useEffect(() => selectConversation("c1"), [selectConversation]);
    return <ConversationView />;
  }
  renderWithProviders(
    <>
      <Conversation />
      <Host id="anna" />
    </>,
  );
  await flush();
  await flush();
  const shown = () => Array.from(document.querySelectorAll(".identity-address")).map((a) => [a.getAttribute("data-address"), a.querySelector("button")?.textContent ?? null]);
  const header = () => document.querySelector(".conversation-address")!.textContent;
  expect(shown()).toEqual([["anna@example.com", null]]);
  expect(header()).toBe("anna@example.com");
  expect(engine.count("list_identities")).toBe(1);
  engine.heldCalls("list_identities")[0]!.resolve([anna, boris]);
  await flush();
  expect(shown()).toEqual([
    ["anna@example.com", null],
    ["anna@work.example", "Разъединить"],
  ]);
  expect(header()).toBe("anna@example.com · 2 адреса");
});
