// The built interface in the real window: what it loads, its fonts, the
// frame script's hash, the language over a restart, a mail link at start.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newHome, removeHome, until, type App, type Home } from "./harness";

const HASH = readFileSync(process.env.OSTRAKON_FRAME_HASH_FILE ?? resolve(import.meta.dirname, "../frame-script.sha256"), "utf8").trim();
const SCRIPT = readFileSync(resolve(import.meta.dirname, "../src/conversation/frame-script.js"), "utf8").replace(/\s+$/, "");

let home: Home;
let app: App;

beforeAll(async () => {
  home = newHome();
  app = await launch(home, ["mailto:anna@example.com?subject=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"]);
  await until(app.driver, "return document.querySelector('.status-bar, [data-screen=onboarding]') !== null");
}, 60000);

afterAll(async () => {
  await app?.stop();
  if (home) removeHome(home);
});

describe("the window", () => {
  it("loads only from the app scheme, fonts from the asset table", async () => {
    const urls = await app.driver.executeScript<string[]>(
      "await document.fonts.ready; return [location.href, ...performance.getEntriesByType('resource').map(e => e.name)]",
    );
    for (const u of urls) expect(u.startsWith("ostrakon://app/"), u).toBe(true);
    const fonts = await until<string[]>(
      app.driver,
      "const f = [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family); return f.length ? f : null",
    );
    expect(fonts.some((f) => f.includes("Inter Variable"))).toBe(true);
    expect(urls.some((u) => /\/assets\/inter-.*\.woff2$/.test(u))).toBe(true);
  });

  it("opens the composer for a mail link it was started with", async () => {
    const to = await until<string>(app.driver, "const o = document.querySelector('.composer [data-field=to]'); return o && o.textContent");
    expect(to).toBe("anna@example.com");
    const subject = await app.driver.executeScript("return document.querySelector('.composer [data-field=subject]').textContent");
    expect(subject).toBe("Привет");
  });

  it("admits the message frame's script by the one hash the build made", async () => {
    expect(createHash("sha256").update(SCRIPT, "utf8").digest("base64")).toBe(HASH);
    const height = await app.driver.executeAsyncScript<number | string>(
      `const [script, hash, done] = arguments;
       const frame = document.createElement("iframe");
       frame.setAttribute("sandbox", "allow-scripts");
       frame.srcdoc = '<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="default-src \\'none\\'; script-src \\'sha256-' + hash + '\\'"></head><body><div style="height:321px"></div><script>' + script + '<\\/script></body></html>';
       const timer = setTimeout(() => done("no height reported"), 10000);
       window.addEventListener("message", (e) => {
         if (e.source === frame.contentWindow && e.data && e.data.type === "ostrakon:height") { clearTimeout(timer); done(e.data.height); }
       });
       document.body.appendChild(frame);`,
      SCRIPT,
      HASH,
    );
    expect(height).toBeGreaterThanOrEqual(321);
  });
});

describe("the language", () => {
  it("stays English over a restart", async () => {
    await app.driver.executeScript("localStorage.setItem('ostrakon.lang', 'en')");
    await app.stop();
    app = await launch(home);
    const lang = await until<string>(app.driver, "return document.querySelector('.status-bar, [data-screen=onboarding]') && document.documentElement.lang");
    expect(lang).toBe("en");
  }, 60000);
});
