// How long the window takes to open a conversation of 1, 10, 60 and 200
// messages: from the click on its row to the expanded message's frame
// reporting its height (the frame's own script posts it once its document
// is laid out), with the steps between timed inside the page: the expanded
// card on screen, its frame element in place. Each size has several
// conversations, each opened once from another one ("Open": nothing of it
// is in the page yet), then one of them opened again and again ("Reopen").
// Beside them, the engine reads an open makes, each timed alone through
// the page's own channel ("OpenRead"), which tell the bridge and the engine
// from the page's own work. Targets: p90 at most 100 ms for 1 to 60
// messages, 150 ms at 200. Medians and 90th percentiles go to
// OSTRAKON_BENCH_OUT, with the machine's load.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { it } from "vitest";
import { accountInput, launch, newHome, removeHome, seedAccount, startPeers, until } from "../../e2e/harness";
import { corpus, mail, openConversation, row } from "../../e2e/mail";
import { record, type Figure } from "../measure";

process.env.OSTRAKON_BENCH_OUT ??= resolve(import.meta.dirname, "../../../build/bench/ui_window_bench.json");
const RUNS = Number(process.env.OSTRAKON_WINDOW_RUNS ?? 10);
const SIZES = [1, 10, 60, 200] as const;
// Conversations per size opened once each, for the first-open figures.
const FRESH = Number(process.env.OSTRAKON_OPEN_FRESH ?? 3);
const NEIGHBOUR = "OpenNeighbour";
// Delivering 200 messages to the mail server takes tens of seconds on a loaded machine.
const SEED_MS = 600_000;
const DAY_MS = 86_400_000;
const T0 = Date.UTC(2026, 10, 2, 9, 0);

const sender = (size: number, k: number) => `Open${size}x${k}`;
const LETTER = Array.from({ length: 6 }, (_, i) => `<p>Абзац ${i + 1}: обычное письмо с парой предложений, ссылкой на <a href="https://example.org/${i}">страницу</a> и подписью.</p>`).join("");

// Clicks the row holding arguments[0]; resolves with the milliseconds from
// the click to the expanded card on screen, to its frame element, and to
// that frame's height report.
const TIME_OPEN = `
const [who, done] = [arguments[0], arguments[arguments.length - 1]];
const cardOf = () => [...document.querySelectorAll('.conversation-column .message-card')].find(c => c.querySelector('.message-body') && c.textContent.includes(who));
const rowOf = () => [...document.querySelectorAll('.conv-row')].find(r => r.textContent.includes(who));
const start = performance.now();
let card = null, frame = null;
const watch = new MutationObserver(() => {
  const c = cardOf();
  if (c && card === null) card = performance.now();
  if (c && frame === null && c.querySelector('iframe.message-frame')) frame = performance.now();
});
watch.observe(document.body, { childList: true, subtree: true });
const onMessage = (e) => {
  if (!e.data || e.data.type !== 'ostrakon:height' || !(e.data.height > 0)) return;
  const c = cardOf();
  const f = c && c.querySelector('iframe.message-frame');
  if (!f || e.source !== f.contentWindow) return;
  window.removeEventListener('message', onMessage);
  watch.disconnect();
  const now = performance.now();
  done({ card: (card ?? now) - start, frame: (frame ?? now) - start, height: now - start });
};
window.addEventListener('message', onMessage);
rowOf().click();
`;

// Runs one engine command through the page's channel; resolves with its
// milliseconds, or -1 when this build has no such command.
const TIME_READ = `
const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const start = performance.now();
window.__ostrakon.invoke(name, args).then(() => done(performance.now() - start), () => done(-1));
`;

const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function percentile(times: readonly number[], p: number): number {
  const sorted = [...times].sort((a, b) => a - b);
  return Math.round(sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * p) - 1)]! * 100) / 100;
}

function figure(name: string, times: number[], target?: number): Figure {
  const extra: Record<string, unknown> = { p90_ms: percentile(times, 0.9), load: load() };
  if (target !== undefined) extra.target_ms = target;
  return { name, median_ms: percentile(times, 0.5), p95_ms: percentile(times, 0.95), runs: times.length, extra };
}

it("opens conversations of 1 to 200 messages", async () => {
  const peers = await startPeers();
  const home = newHome();
  // One delivery per correspondent, each given the time a loaded machine takes.
  const seed = async (who: string, count: number) => {
    const files: Record<string, Buffer> = {};
    for (let i = 0; i < count; i++) {
      const date = new Date(T0 + ((i - count) * DAY_MS) / 4);
      files[`${i}.eml`] = mail({ subject: `Тема ${who}`, from: `${who} <${who.toLowerCase()}@example.net>`, date, parts: [{ type: "text/html", body: `<p>${who}, письмо ${i + 1}.</p>${LETTER}` }] });
    }
    await peers.request({ op: "seed", mailbox: "INBOX", dir: corpus(home, who, files) }, SEED_MS);
  };
  for (const size of SIZES) for (let k = 0; k < FRESH; k++) await seed(sender(size, k), size);
  await seed(NEIGHBOUR, 1);
  await seedAccount(home, accountInput(peers.info));
  const app = await launch(home);
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    for (const size of SIZES) for (let k = 0; k < FRESH; k++) await row(app.driver, sender(size, k), 300000);
    await row(app.driver, NEIGHBOUR, 300000);
    const figures: Figure[] = [];
    const timeOpen = async (who: string) => {
      await openConversation(app.driver, NEIGHBOUR);
      await until(app.driver, "return true");
      return app.driver.executeAsyncScript<{ card: number; frame: number; height: number }>(TIME_OPEN, who);
    };
    for (const size of SIZES) {
      const fresh = { card: [] as number[], frame: [] as number[], height: [] as number[] };
      for (let k = 0; k < FRESH; k++) {
        const ms = await timeOpen(sender(size, k));
        fresh.card.push(ms.card);
        fresh.frame.push(ms.frame);
        fresh.height.push(ms.height);
      }
      const again = { card: [] as number[], frame: [] as number[], height: [] as number[] };
      for (let i = 0; i < RUNS; i++) {
        const ms = await timeOpen(sender(size, 0));
        again.card.push(ms.card);
        again.frame.push(ms.frame);
        again.height.push(ms.height);
      }
      const target = size <= 60 ? 100 : 150;
      figures.push(
        figure(`UI_Window/Open/${size}`, fresh.height, target),
        figure(`UI_Window/OpenCard/${size}`, fresh.card),
        figure(`UI_Window/OpenFrame/${size}`, fresh.frame),
        figure(`UI_Window/Reopen/${size}`, again.height, target),
        figure(`UI_Window/ReopenCard/${size}`, again.card),
        figure(`UI_Window/ReopenFrame/${size}`, again.frame),
      );
      // The reads an open makes, alone: the conversation's id and its last
      // message's come from the engine itself.
      const ids = await app.driver.executeAsyncScript<{ conversation: string; last: string } | null>(
        `const [who, done] = [arguments[0], arguments[arguments.length - 1]];
         window.__ostrakon.invoke('list_conversations', { filter: 'all', accountId: null, folderId: null }).then((rows) => {
           const r = rows.find((x) => x.name.includes(who));
           if (!r) return done(null);
           window.__ostrakon.invoke('list_messages', { conversationId: r.id }).then((ms) => done({ conversation: r.id, last: ms[ms.length - 1].id }), () => done(null));
         }, () => done(null));`,
        sender(size, 0),
      );
      if (!ids) throw new Error(`bench: no conversation of ${sender(size, 0)}`);
      const reads: [string, string, Record<string, unknown>][] = [
        ["GetConversation", "get_conversation", { id: ids.conversation }],
        ["ListMessages", "list_messages", { conversationId: ids.conversation }],
        ["GetMessageBody", "get_message_body", { messageId: ids.last, allowImages: false }],
        ["OpenConversation", "open_conversation", { id: ids.conversation, spamTrashScope: false, messageId: null, blockRemoteImages: true }],
      ];
      for (const [label, name, args] of reads) {
        const times: number[] = [];
        for (let i = 0; i < RUNS; i++) {
          const ms = await app.driver.executeAsyncScript<number>(TIME_READ, name, args);
          if (ms < 0) break;
          times.push(ms);
        }
        if (times.length > 0) figures.push(figure(`UI_Window/OpenRead/${label}/${size}`, times));
      }
    }
    record(figures);
    for (const f of figures) console.log(`${f.name}: p50 ${f.median_ms} ms, p90 ${String(f.extra?.p90_ms)} ms (load ${String(f.extra?.load)})`);
  } finally {
    await app.stop();
    await peers.stop();
    removeHome(home);
  }
}, 3600000);
