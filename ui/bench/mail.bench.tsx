// The mail screens in jsdom against the fake engine, the whole desktop
// layout mounted: a click or a key to the new DOM in place. The engine's
// answers are encoded before the clock starts (the engine serialises on its
// own side); the page's parse of them is measured, as in the window.
import { fireEvent, screen } from "@testing-library/dom";
import { it } from "vitest";
import { quietEngine, wireAccount } from "../test/app-harness";
import type { FakeEngine } from "../test/fake-engine";
import { wireConversation, wireOpening } from "../test/mail-fixtures";
import { MainLayout } from "../src/layout/MainLayout";
import { useApp, type AppActions, type AppState } from "../src/shell/AppProvider";
import { conversations, folders, identities, messages } from "./mail-data";
import { laidOutFigures, mount } from "./harness";
import { measure, summary, until } from "./measure";
import { profiled } from "./profile";

const RUNS = 5;
const figures = laidOutFigures();

let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return null;
}

const INBOX = "a1-s0";

/** The engine answers from its own thread: never within the turn that asked. */
const later = (json: string) => new Promise<string>((r) => setImmediate(() => r(json)));

/** The engine of a mailbox of `n` conversations in both the inbox and all mail. */
let encodedAll = "";
let encodedInbox = "";
function mailbox(n: number): FakeEngine {
  const all = (encodedAll = JSON.stringify(conversations(n, "all")));
  const inbox = (encodedInbox = JSON.stringify(conversations(n, "in")));
  return quietEngine()
    .reply("list_accounts", [wireAccount("a1")])
    .reply("list_folders", folders("a1", 12))
    .reply("sidebar_counts", { unread: 1234, outbox: 0 })
    .replyEncoded("list_conversations", (a) => later(a.folderId === INBOX ? inbox : all))
    .compose("open_conversation", wireOpening)
    .reply("get_conversation", (a: Record<string, unknown>) => wireConversation(String(a.id)))
    .reply("list_messages", (a: Record<string, unknown>) => messages(3, String(a.conversationId)))
    .reply("draft_for_conversation", null)
    .reply("mark_seen", [])
    .reply("archive", ["act"])
    .reply("get_message_body", { html: "<p>Добрый день!</p><p>Письмо целиком.</p>", text: null, blocked_remote: 0, attachments: [] });
}

const firstRowId = () => document.querySelector("[data-conversation-id]")?.getAttribute("data-conversation-id") ?? "";
const rowsOf = (prefix: string) => firstRowId().startsWith(prefix);

let unmount: () => void = () => {};
async function mountApp(): Promise<void> {
  unmount = mount(
    <>
      <Probe />
      <MainLayout />
    </>,
  );
  await until(() => rowsOf("all"));
}

const railButton = (name: RegExp) => screen.getByRole("button", { name });

it("list: feedback, render, row action", async () => {
  for (const n of [10_000, 100_000]) {
    const engine = mailbox(n);
    await mountApp();
    let toInbox = true;
    const render = await profiled(`UI_ListRender_${n}`, () => measure(`UI_ListRender/${n}`, RUNS, async () => {
      const target = toInbox ? "in" : "all";
      const button = railButton(toInbox ? /^Входящие/ : /^Диалоги/);
      toInbox = !toInbox;
      const start = performance.now();
      fireEvent.click(button);
      return (await until(() => rowsOf(target))) - start;
    }));
    figures.push(render);
    if (n === 100_000) {
      // The feedback while the engine is still at work: its answer is held
      // until the list has shown that it is loading (or rows).
      engine.hold("list_conversations");
      figures.push(
        await measure(`UI_ListFeedback/${n}`, RUNS, async () => {
          const target = toInbox ? "in" : "all";
          const button = railButton(toInbox ? /^Входящие/ : /^Диалоги/);
          toInbox = !toInbox;
          const start = performance.now();
          fireEvent.click(button);
          const shown = (await until(() => document.querySelector(".list-loading") || rowsOf(target))) - start;
          await until(() => engine.heldCalls("list_conversations").length > 0);
          for (const call of engine.heldCalls("list_conversations").splice(0)) call.resolveEncoded(call.args.folderId === INBOX ? encodedInbox : encodedAll);
          await until(() => rowsOf(target));
          return shown;
        }),
      );
      engine.release("list_conversations");
      // `e` on the selected (first) row: the row leaves the list before the
      // engine has answered. The keys act only on a row the screen shows as
      // chosen, so the row is selected first, outside the timing.
      figures.push(
        await profiled("UI_RowAction", () => measure(`UI_RowAction/${n}`, RUNS, async () => {
          const id = firstRowId();
          app.selectConversation(id);
          await until(() => app.selectedConversationId === id);
          const start = performance.now();
          fireEvent.keyDown(window, { key: "e" });
          return (await until(() => !document.querySelector(`[data-conversation-id="${id}"]`))) - start;
        })),
      );
    }
    unmount();
  }
});

it("conversation: open from the list to the last frame sized", async () => {
  const engine = mailbox(100_000);
  for (const n of [50, 10_000]) {
    // Each opened conversation's messages, encoded beforehand.
    const encoded = new Map<string, string>();
    for (let i = 0; i < 12; i++) encoded.set(`all${i}`, JSON.stringify(messages(n, `all${i}`)));
    engine.replyEncoded("list_messages", (a) => encoded.get(String(a.conversationId)) ?? "[]");
    await mountApp();
    let next = 0;
    figures.push(
      await profiled(`UI_OpenConversation_${n}`, () => measure(`UI_OpenConversation/${n}`, RUNS, async () => {
        const id = `all${next++}`;
        const row = document.querySelector(`[data-conversation-id="${id}"]`)!;
        const start = performance.now();
        fireEvent.click(row);
        const last = `[data-message-id="${id}-m${n - 1}"] iframe`;
        await until(() => document.querySelector(last));
        const frame = document.querySelector<HTMLIFrameElement>(last)!;
        // The frame's own script reports its height once its document has
        // loaded; jsdom runs none, so the report is posted at every check.
        const report = () => window.dispatchEvent(new MessageEvent("message", { data: { type: "ostrakon:height", height: 500 }, source: frame.contentWindow }));
        return (await until(() => (report(), frame.style.height === "504px"))) - start;
      })),
    );
    unmount();
  }
});

it("composer: new and reply", async () => {
  const engine = mailbox(100_000)
    .reply("list_identities", identities(2000))
    .reply("reply_context", { to: ["Анна <anna@example.com>"], cc: [], subject: "Re: Обсуждение 0", in_reply_to: "<m@x>", references: ["<m@x>"], quoted_text: "> Добрый день!\n> Письмо целиком.", account_id: "a1", from_address: null });
  void engine;
  await mountApp();
  const subject = () => document.querySelector<HTMLInputElement>('input[aria-label="Тема"]');
  figures.push(
    await measure("UI_OpenComposer/new", RUNS, async () => {
      const start = performance.now();
      fireEvent.click(document.querySelector('[data-screen="ConversationList"] [aria-label="Новое письмо"]')!);
      const shown = (await until(() => subject() && document.querySelector(".ProseMirror"))) - start;
      app.closeOverlay();
      await until(() => !subject());
      return shown;
    }),
  );
  figures.push(
    await profiled("UI_OpenComposer_reply", () => measure("UI_OpenComposer/reply", RUNS, async () => {
      const start = performance.now();
      app.openOverlay({ kind: "compose", mode: "reply", conversationId: "all0", messageId: "all0-m2" });
      const shown = (await until(() => subject()?.value === "Re: Обсуждение 0" && document.querySelector(".ProseMirror"))) - start;
      app.closeOverlay();
      await until(() => !subject());
      return shown;
    })),
  );
  unmount();
});

it("search: a keystroke to its hits shown", async () => {
  const query = "встреча по проекту договор from:Анна";
  const hitsFor = new Map<string, string>();
  for (let i = 1; i <= query.length; i++) {
    const q = query.slice(0, i).trim();
    hitsFor.set(
      q,
      JSON.stringify({
        hits: Array.from({ length: 100 }, (_, k) => ({ message_id: `m${i}-${k}`, conversation_id: `all${(k * 997) % 100_000}`, subject: `Тема ${q}`, snippet: "…встреча по проекту…" })),
      }),
    );
  }
  mailbox(100_000)
    .reply("list_identities", identities(40_000))
    .replyEncoded("search", (a) => hitsFor.get(String(a.query)) ?? '{"hits":[]}');
  await mountApp();
  const times: number[] = [];
  await profiled("UI_SearchKeystroke", async () => {
  for (let round = 0; round < 2; round++) {
    fireEvent.click(document.querySelector('[data-screen="ConversationList"] [aria-label="Поиск"]')!);
    await until(() => document.querySelector(".search-field"));
    // Identities and conversations load once, at opening.
    await until(() => document.querySelector(".search-hints"));
    for (let i = 0; i < 20; i++) await until(() => true);
    const field = document.querySelector<HTMLInputElement>(".search-field")!;
    for (let i = 1; i <= query.length; i++) {
      const text = query.slice(0, i);
      const q = text.trim();
      const start = performance.now();
      fireEvent.change(field, { target: { value: text } });
      const end = await until(() => document.querySelector(".search-hit-line")?.textContent?.startsWith(`Тема ${q} ·`));
      if (round > 0 || i > 2) times.push(end - start);
    }
    app.closeOverlay();
    await until(() => !document.querySelector(".search-field"));
  }
  });
  const s = summary(times);
  figures.push({ name: "UI_SearchKeystroke", median_ms: s.median, p95_ms: s.p95, runs: times.length });
  unmount();
});

it("identity: the merge picker over 50,000 people", async () => {
  const people = JSON.stringify(identities(50_000));
  mailbox(10_000).replyEncoded("list_identities", people).reply("merge_candidates", []);
  await mountApp();
  app.openOverlay({ kind: "identity", identityId: "i5" });
  const open = () => screen.getByText("Объединить с другим контактом");
  // Settled: the card has found the person's conversation.
  await until(() => (screen.queryByText("Заглушить")?.closest("button") as HTMLButtonElement | null)?.disabled === false);
  figures.push(
    await profiled("UI_MergePickerOpen", () => measure("UI_MergePickerOpen/50000", RUNS, async () => {
      const start = performance.now();
      fireEvent.click(open());
      const shown = (await until(() => document.querySelector(".merge-item"))) - start;
      fireEvent.click(open());
      await until(() => !document.querySelector(".merge-picker"));
      return shown;
    })),
  );
  unmount();
});
