// A seeded mix of what a person does in the mail window, run inside the
// page so that hundreds of actions take seconds, not a WebDriver round trip
// each: open conversations, archive, delete, undo, flag, mark read, send,
// search, switch folders, open and close settings. Clicks and keys go to the
// interface's own elements and listeners; send and search go through the
// bridge as the composer and the search overlay call it. Shared by the soak
// window test and the soak benchmark.
import type { WebDriver } from "selenium-webdriver";

export interface SoakChunk {
  /** Actions carried out, by kind. */
  done: Record<string, number>;
  /** Calls the driver made itself that the bridge answered with an error. */
  failures: string[];
}

/** The script executeAsyncScript runs: arguments are seed, count, accountId, own address, callback. */
export const SOAK_SCRIPT = String.raw`
const [seed, count, accountId, address, finish] = arguments;
let state = seed >>> 0;
const pick = (n) => {
  state = (Math.imul(state, 1103515245) + 12345) >>> 0;
  return (state >>> 8) % n;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bridge = window.__ostrakon;
const done = {};
const failures = [];
const key = (k, extra = {}) => {
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }));
};
const escape = () => {
  const target = document.activeElement || document.body;
  target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
};
const call = (name, args) => bridge.invoke(name, args).catch((e) => failures.push(name + ": " + String(e)));
const words = ["отчёт", "invoice", "встреча", "report", "план", "alpha", "договор", "beta"];
const actions = {
  open() {
    const rows = document.querySelectorAll(".conv-row");
    if (rows.length) rows[pick(Math.min(rows.length, 25))].click();
  },
  archive() { key("ArrowDown"); key("e"); },
  remove() { key("ArrowDown"); key("#"); },
  flag() { key("ArrowDown"); key("s"); },
  read() { key("ArrowDown"); key("u"); },
  undo() {
    const undo = document.querySelector(".toast .toast-action");
    if (undo) undo.click();
  },
  async send() {
    const n = pick(100000);
    await call("send", {
      draft: {
        account_id: accountId, to: [{ name: "Soak", address }], cc: [], subject: "soak " + n,
        text_body: "soak message " + n, html_body: null, attachments: [], in_reply_to: null, references: [],
      },
      delaySecs: 1, optimistic: false,
    });
  },
  async search() {
    key("f", { ctrlKey: true });
    await call("search", { query: words[pick(words.length)] });
    await sleep(30);
    escape();
  },
  folder() {
    const folders = document.querySelectorAll(".rail-folder");
    if (folders.length) folders[pick(folders.length)].click();
  },
  async settings() {
    const items = [...document.querySelectorAll(".rail-footer .rail-item, .rail-footer button")];
    const item = items.find((b) => (b.textContent || "").trim() === "Настройки" || b.getAttribute("title") === "Настройки");
    if (item) item.click();
    await sleep(120);
    escape();
  },
};
const mix = ["open", "open", "open", "archive", "remove", "undo", "undo", "flag", "read", "send", "search", "folder", "folder", "settings"];
(async () => {
  for (let i = 0; i < count; ++i) {
    const kind = mix[pick(mix.length)];
    try {
      await actions[kind]();
    } catch (e) {
      failures.push(kind + " threw: " + String(e));
    }
    done[kind] = (done[kind] || 0) + 1;
    await sleep(20 + pick(60));
  }
  finish({ done, failures });
})();
`;

/** Runs `count` actions from `seed`; answers what was done. */
export async function soakChunk(driver: WebDriver, seed: number, count: number, accountId: string, address: string): Promise<SoakChunk> {
  await driver.manage().setTimeouts({ script: Math.max(60000, count * 1000) });
  return driver.executeAsyncScript<SoakChunk>(SOAK_SCRIPT, seed, count, accountId, address);
}
