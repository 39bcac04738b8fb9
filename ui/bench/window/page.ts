// What the window benchmark runs inside the page, as script texts for
// WebDriver (plain JavaScript: they are sent as they stand). Every time is
// the page's own performance.now(), read in the animation frame that first
// shows the change, so the WebDriver round trips are not in the figures.

/**
 * Installs `window.__bench` once per page: frame waits, a wait for a
 * condition checked at each frame, and the rail and row lookups.
 */
export const INSTALL = `
if (window.__bench) return true;
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
window.__bench = {
  frame,
  async until(found, timeoutMs = 120000) {
    const end = performance.now() + timeoutMs;
    for (;;) {
      const at = await frame();
      const v = found();
      if (v) return at;
      if (performance.now() > end) throw new Error("bench: timed out waiting for " + found.toString().slice(0, 200));
    }
  },
  railButton(label) {
    return [...document.querySelectorAll(".rail .rail-item")].find((b) => (b.textContent || "").trim().startsWith(label)) || null;
  },
  rows() {
    return document.querySelectorAll(".list-scroll [data-conversation-id]");
  },
  // Frame times while run(now) is called before each frame, for ms.
  async frames(ms, run) {
    const times = [];
    const start = await frame();
    times.push(start);
    for (;;) {
      const now = performance.now();
      if (now - start >= ms) break;
      run(now - start);
      times.push(await frame());
    }
    const gaps = [];
    for (let i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
    return { frames: gaps.length, ms: times[times.length - 1] - times[0], gaps };
  },
};
return true;
`;

/** The shell's first frame in epoch ms, or null before it. */
export const SHELL_EPOCH = `
const m = performance.getEntriesByName("ostrakon:shell")[0];
return m ? performance.timeOrigin + m.startTime : null;
`;

/**
 * A click on the rail entry `arguments[0]`: the milliseconds to the list's
 * loading state (or rows) and to its rows, and the mapping of the answer as
 * the bridge measured it.
 */
export const SWITCH_LIST = `
const b = window.__bench;
// The rail lists its folders once the engine answers, which a slow start
// (an instrumented build) may hold back past the list's first rows.
await b.until(() => b.railButton(arguments[0]), 120000);
const button = b.railButton(arguments[0]);
const before = performance.getEntriesByName("ostrakon:map-conversations")[0];
const start = performance.now();
button.click();
let feedback = null;
const shown = await b.until(() => {
  const loading = document.querySelector(".list-loading");
  if (feedback === null && (loading || b.rows().length)) feedback = performance.now();
  return !loading && b.rows().length > 0 && performance.getEntriesByName("ostrakon:map-conversations")[0] !== before;
});
const map = performance.getEntriesByName("ostrakon:map-conversations")[0];
return { feedback: feedback - start, shown: shown - start, mapMs: map.duration, mapped: map.detail };
`;

/** Scrolls the list at arguments[1] px/s for arguments[0] ms; the frame times. */
export const SCROLL_LIST = `
const b = window.__bench;
const list = document.querySelector(".list-scroll");
if (!list) throw new Error("bench: no list");
const from = list.scrollTop;
const speed = arguments[1] / 1000;
const out = await b.frames(arguments[0], (t) => {
  list.scrollTop = from + speed * t;
});
out.rows = b.rows().length;
out.moved = list.scrollTop - from;
return out;
`;

/**
 * Drags the rail's splitter back and forth (±arguments[1] px, one pass a
 * second) for arguments[0] ms with pointer events, one move a frame; the
 * frame times.
 */
export const DRAG_SPLITTER = `
const b = window.__bench;
const handle = document.querySelector('.splitter[aria-label="' + arguments[2] + '"]');
if (!handle) throw new Error("bench: no splitter");
const box = handle.getBoundingClientRect();
const x0 = box.left + box.width / 2;
const y = box.top + box.height / 2;
const event = (type, x) => handle.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y }));
event("pointerdown", x0);
await b.frame();
const amplitude = arguments[1];
const widthBefore = document.querySelector(".rail").getBoundingClientRect().width;
let widest = widthBefore;
const out = await b.frames(arguments[0], (t) => {
  event("pointermove", x0 + amplitude * Math.sin((2 * Math.PI * t) / 1000));
  widest = Math.max(widest, document.querySelector(".rail").getBoundingClientRect().width);
});
// Back to the start before the release: the last move of a slow frame may
// land anywhere on the wave, and the next run would start from there (and
// a start below 210 px collapses the rail on its first trough).
event("pointermove", x0);
event("pointerup", x0);
out.widened = widest - widthBefore;
return out;
`;

/**
 * Opens the conversation of the arguments[0]-th row shown and waits for its
 * messages; answers its id and the milliseconds to its last card.
 */
export const OPEN_ROW = `
const b = window.__bench;
// After a long scroll the rows there may still be on their way (a range).
await b.until(() => b.rows()[arguments[0]], 120000);
const row = b.rows()[arguments[0]];
const id = row.getAttribute("data-conversation-id");
const start = performance.now();
row.click();
const shown = await b.until(() => {
  const view = document.querySelector('[data-screen="ConversationView"]');
  return view && view.getAttribute("data-conversation") === id && view.querySelector("[data-message-id]");
});
return { id, ms: shown - start };
`;

/**
 * From the open conversation, the correspondent's card; then opens and
 * closes its merge picker arguments[0] times: the milliseconds of each
 * opening to its first people shown.
 */
export const MERGE_PICKER = `
const b = window.__bench;
const [runs, mergeLabel, muteLabel] = arguments;
const person = document.querySelector(".conversation-person");
if (!person) throw new Error("bench: no correspondent in the view");
person.click();
const button = (label) => [...document.querySelectorAll(".identity-card button")].find((x) => (x.textContent || "").trim() === label);
// Settled: the card has found the person's conversation.
await b.until(() => { const mute = button(muteLabel); return mute && !mute.disabled; });
const times = [];
let people = 0;
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  button(mergeLabel).click();
  const shown = await b.until(() => document.querySelector(".merge-item"));
  times.push(shown - start);
  const list = document.querySelector(".merge-list > div");
  people = list ? Math.round(parseFloat(list.style.height) / 48) : 0;
  button(mergeLabel).click();
  await b.until(() => !document.querySelector(".merge-picker"));
}
document.querySelector(".identity-card").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
await b.until(() => !document.querySelector(".identity-card"));
return { times, people };
`;

/**
 * Opens the rail in its drawer (the tablet layout) and waits for at least
 * arguments[0] folder entries; closes it again. The milliseconds from the
 * folders' answer (the rail's "ostrakon:rail-folders" mark) to the entries
 * shown, and from the press.
 */
export const RAIL_DRAWER = `
const b = window.__bench;
const menu = document.querySelector(".list-menu");
if (!menu) throw new Error("bench: no menu button (not the tablet layout?)");
const start = performance.now();
menu.click();
const shown = await b.until(() => document.querySelectorAll(".drawer .rail-folder .rail-item").length >= arguments[0]);
const count = document.querySelectorAll(".drawer .rail-folder .rail-item").length;
const answered = performance.getEntriesByName("ostrakon:rail-folders").at(-1);
window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
await b.until(() => !document.querySelector(".drawer .rail"));
if (!answered || answered.startTime < start) throw new Error("bench: the rail did not mark its folders' answer");
return { ms: shown - answered.startTime, pressMs: shown - start, count };
`;

/**
 * `script` started as a page job whose outcome JOB_RESULT reads. A failure
 * carries its message before its stack: WebKit's stack texts leave it out.
 */
export function job(script: string): string {
  return `
const args = arguments;
window.__benchJob = null;
(async function () {
${script}
}).apply(null, args).then(
  (value) => { window.__benchJob = { ok: true, value }; },
  (e) => { window.__benchJob = { ok: false, error: String(e) + (e && e.stack ? "\\n" + e.stack : "") }; },
);
return true;
`;
}

export const JOB_RESULT = "return window.__benchJob;";
