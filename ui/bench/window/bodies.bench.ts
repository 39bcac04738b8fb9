// How long the window takes to show a body built to be costly to lay out:
// from the click on its row to its message frame reporting its height (the
// frame's own script posts it once the document is laid out), timed inside
// the page; the part of it from the frame element's arrival with the
// sanitised body to that report, which is the web view's own parse and
// layout; the longest time the page did not answer meanwhile (the largest
// gap between the ticks of a 10 ms timer); and, in separate runs, how long
// another conversation chosen 100 ms after the heavy one takes to show its
// card. The bodies are the window tests' table of shapes, with shorter
// words beside the longest one, and an ordinary letter timed the same way.
// Target: at most 1 s to the height, 300 ms to the other card. Medians of
// RUNS runs go to OSTRAKON_BENCH_OUT.
import { resolve } from "node:path";
import { it } from "vitest";
import { BODY_SHAPES, NEIGHBOUR, NEIGHBOUR_BODY, SHORTER_WORDS, SLOW_SHAPES } from "../../e2e/body-shapes";
import { accountInput, launch, newHome, removeHome, seedAccount, startPeers, until } from "../../e2e/harness";
import { corpus, mail, openConversation, row } from "../../e2e/mail";
import { record, summary, type Figure } from "../measure";

process.env.OSTRAKON_BENCH_OUT ??= resolve(import.meta.dirname, "../../../build/bench/ui_window_bench.json");
const RUNS = Number(process.env.OSTRAKON_WINDOW_RUNS ?? 5);
// OSTRAKON_BODY_SHAPES=name,name… times only those shapes.
const ONLY = process.env.OSTRAKON_BODY_SHAPES?.split(",");

const BODIES = [...BODY_SHAPES, ...SHORTER_WORDS, ...SLOW_SHAPES, [NEIGHBOUR, NEIGHBOUR_BODY] as const].filter(([sender]) => !ONLY || ONLY.includes(sender) || sender === NEIGHBOUR);

const FRAME_OF = `
const cardOf = (sender) => [...document.querySelectorAll('.conversation-column .message-card')].find(c => c.textContent.includes(sender));
const frameOf = (sender) => { const card = cardOf(sender); return card ? card.querySelector('iframe.message-frame') : null; };
const rowOf = (sender) => [...document.querySelectorAll('.conv-row')].find(r => r.textContent.includes(sender));
`;

// Clicks the row holding arguments[0] and resolves with the milliseconds
// until the frame of the card that opens for it reports a height: from the
// click ("open"), and from the frame element's arrival ("layout"); and the
// longest gap between ticks of a 10 ms timer over that time ("stall").
const TIME_OPEN = `${FRAME_OF}
const [sender, done] = [arguments[0], arguments[arguments.length - 1]];
const start = performance.now();
let arrived = null;
let last = start, stall = 0;
const tick = setInterval(() => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; }, 10);
const watch = new MutationObserver(() => {
  if (arrived === null && frameOf(sender)) arrived = performance.now();
});
watch.observe(document.body, { childList: true, subtree: true });
const onMessage = (e) => {
  if (!e.data || e.data.type !== 'ostrakon:height' || !(e.data.height > 0)) return;
  const frame = frameOf(sender);
  if (!frame || e.source !== frame.contentWindow) return;
  window.removeEventListener('message', onMessage);
  watch.disconnect();
  const now = performance.now();
  // The rest of the layout's hold shows in the next tick.
  setTimeout(() => {
    clearInterval(tick);
    const end = performance.now();
    done({ open: now - start, layout: now - (arrived ?? start), stall: Math.max(stall, end - last) });
  }, 50);
};
window.addEventListener('message', onMessage);
rowOf(sender).click();
`;

// Clicks the heavy row arguments[0], then 100 ms later the row arguments[1],
// and resolves with the milliseconds from that planned second click to the
// second conversation's card on screen.
const TIME_SWITCH = `${FRAME_OF}
const [heavy, other, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const planned = performance.now() + 100;
setTimeout(() => {
  rowOf(other).click();
  const wait = () => (cardOf(other) ? done(performance.now() - planned) : requestAnimationFrame(wait));
  wait();
}, 100);
rowOf(heavy).click();
`;

it("opens bodies costly to lay out", async () => {
  const peers = await startPeers();
  const home = newHome();
  const files: Record<string, Buffer> = {};
  BODIES.forEach(([sender, part], i) => {
    files[`${i}.eml`] = mail({ subject: sender, from: `${sender} <body${i}@example.net>`, parts: [part] });
  });
  await peers.seedDir("INBOX", corpus(home, "bodies", files));
  await seedAccount(home, accountInput(peers.info));
  const app = await launch(home);
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    for (const [sender] of BODIES) await row(app.driver, sender, 120000);
    const figures: Figure[] = [];
    for (const [sender] of BODIES) {
      const opens: number[] = [];
      const layouts: number[] = [];
      const stalls: number[] = [];
      const switches: number[] = [];
      const other = sender === NEIGHBOUR ? BODIES[0]![0] : NEIGHBOUR;
      // A shape that takes minutes is timed once, with no warm-up.
      const slow = SLOW_SHAPES.some(([s]) => s === sender);
      for (let i = slow ? 1 : 0; i < (slow ? 2 : RUNS + 1); i++) {
        // From another conversation each time, so that the card opens anew.
        await openConversation(app.driver, other);
        await until(app.driver, "return true");
        const ms = await app.driver.executeAsyncScript<{ open: number; layout: number; stall: number }>(TIME_OPEN, sender);
        await openConversation(app.driver, other);
        await until(app.driver, "return true");
        const switched = await app.driver.executeAsyncScript<number>(TIME_SWITCH, sender, other);
        if (i === 0) continue; // the first run warms the caches
        opens.push(ms.open);
        layouts.push(ms.layout);
        stalls.push(ms.stall);
        switches.push(switched);
      }
      const name = sender.replace(/ /g, "");
      const rows = [
        ["BodyFrameHeight", opens, 1000],
        ["BodyFrameLayout", layouts, 1000],
        ["BodyStall", stalls, 300],
        ["BodySwitchAway", switches, 300],
      ] as const;
      for (const [what, times, target] of rows) {
        const s = summary(times);
        figures.push({ name: `UI_Window/${what}/${name}`, median_ms: s.median, p95_ms: s.p95, runs: times.length, extra: { target_ms: target } });
      }
    }
    record(figures);
  } finally {
    await app.stop();
    await peers.stop();
    removeHome(home);
  }
}, 3600000);
