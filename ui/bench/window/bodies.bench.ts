// How long the window takes to show a body built to be costly to lay out:
// from the click on its row to its message frame reporting its height (the
// frame's own script posts it once the document is laid out), timed inside
// the page; and the part of it from the frame element's arrival with the
// sanitised body to that report, which is the web view's own parse and
// layout. The bodies are the costliest shapes of the window tests' table:
// a deep nest of tables with ten thousand more inside the innermost cell,
// nested tables alone, a flat row of 100,000 cells (the longest layout) and
// 200,000 nested divs. An ordinary letter is timed the same way beside them.
// Target: at most 1 s. Medians of RUNS runs go to OSTRAKON_BENCH_OUT.
import { resolve } from "node:path";
import { it } from "vitest";
import { accountInput, launch, newHome, removeHome, seedAccount, startPeers, until } from "../../e2e/harness";
import { corpus, mail, openConversation, row } from "../../e2e/mail";
import { record, summary, type Figure } from "../measure";

process.env.OSTRAKON_BENCH_OUT ??= resolve(import.meta.dirname, "../../../build/bench/ui_window_bench.json");
const RUNS = Number(process.env.OSTRAKON_WINDOW_RUNS ?? 5);

const BODIES: [string, string][] = [
  ["Wide Bottom", "<table><tr><td>".repeat(300) + "<table><tr><td>x</td></tr></table>".repeat(10000)],
  ["Nested Tables", "<table><tr><td>".repeat(20000) + '<img alt="end">'],
  ["Flat Cells", "<table><tr>" + "<td></td>".repeat(100000) + "</tr></table>end"],
  ["Nested Divs", "<div>".repeat(200000) + "end"],
  ["Plain Letter", "<p>An ordinary letter.</p>"],
];

// Clicks the row holding arguments[0] and resolves with the milliseconds
// until the frame of the card that opens for it reports a height: from the
// click ("open"), and from the frame element's arrival ("layout").
const TIME_OPEN = `
const [sender, done] = [arguments[0], arguments[arguments.length - 1]];
const row = [...document.querySelectorAll('.conv-row')].find(r => r.textContent.includes(sender));
const frameOf = () => {
  const card = [...document.querySelectorAll('.conversation-column .message-card')].find(c => c.textContent.includes(sender));
  return card ? card.querySelector('iframe.message-frame') : null;
};
const start = performance.now();
let arrived = null;
const watch = new MutationObserver(() => {
  if (arrived === null && frameOf()) arrived = performance.now();
});
watch.observe(document.body, { childList: true, subtree: true });
const onMessage = (e) => {
  if (!e.data || e.data.type !== 'ostrakon:height' || !(e.data.height > 0)) return;
  const frame = frameOf();
  if (!frame || e.source !== frame.contentWindow) return;
  window.removeEventListener('message', onMessage);
  watch.disconnect();
  const now = performance.now();
  done({ open: now - start, layout: now - (arrived ?? start) });
};
window.addEventListener('message', onMessage);
row.click();
`;

it("opens bodies costly to lay out", async () => {
  const peers = await startPeers();
  const home = newHome();
  const files: Record<string, Buffer> = {};
  BODIES.forEach(([sender, html], i) => {
    files[`${i}.eml`] = mail({ subject: sender, from: `${sender} <body${i}@example.net>`, parts: [{ type: "text/html; charset=utf-8", body: html }] });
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
      for (let i = 0; i < RUNS + 1; i++) {
        // From another conversation each time, so that the card opens anew.
        const other = sender === "Plain Letter" ? BODIES[0]![0] : "Plain Letter";
        await openConversation(app.driver, other);
        await until(app.driver, "return true");
        const ms = await app.driver.executeAsyncScript<{ open: number; layout: number }>(TIME_OPEN, sender);
        if (i === 0) continue; // the first run warms the caches
        opens.push(ms.open);
        layouts.push(ms.layout);
      }
      const name = sender.replace(/ /g, "");
      for (const [what, times] of [["BodyFrameHeight", opens], ["BodyFrameLayout", layouts]] as const) {
        const s = summary(times);
        figures.push({ name: `UI_Window/${what}/${name}`, median_ms: s.median, p95_ms: s.p95, runs: RUNS, extra: { target_ms: 1000 } });
      }
    }
    record(figures);
  } finally {
    await app.stop();
    await peers.stop();
    removeHome(home);
  }
}, 3600000);
