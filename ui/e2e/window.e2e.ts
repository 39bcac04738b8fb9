// The built interface in the real window: what it loads, its fonts, the
// frame script's hash, the language over a restart, a mail link at start
// (with an account in place, so the link opens the composer).
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { By } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  accountInput,
  launch,
  newHome,
  recordOpener,
  removeHome,
  requestedUrls,
  seedAccount,
  startPeers,
  until,
  waitFor,
  type App,
  type Home,
  type Opener,
  type Peers,
} from "./harness";

const HASH = readFileSync(process.env.OSTRAKON_FRAME_HASH_FILE ?? resolve(import.meta.dirname, "../frame-script.sha256"), "utf8").trim();
const DIST = process.env.OSTRAKON_UI_DIST ?? resolve(import.meta.dirname, "../dist");
const SCRIPT = readFileSync(resolve(import.meta.dirname, "../src/conversation/frame-script.js"), "utf8").replace(/\s+$/, "");

const START_URL = "mailto:anna@example.com?subject=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82";

let peers: Peers;
let home: Home;
let app: App;
let opener: Opener;

beforeAll(async () => {
  peers = await startPeers();
  home = newHome();
  opener = recordOpener(home);
  await seedAccount(home, accountInput(peers.info));
  app = await launch(home, [START_URL]);
  await until(app.driver, "return document.querySelector('.status-bar') !== null", 30000);
}, 150000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

describe("the window", () => {
  it("loads only from the app scheme, fonts from the asset table", async () => {
    const fonts = await until<string[]>(
      app.driver,
      "await document.fonts.ready; const f = [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family); return f.length ? f : null",
    );
    expect(fonts.some((f) => f.includes("Inter Variable"))).toBe(true);
    // Requests over the network show in the page's resource timing; the
    // table's requests in the test build's log.
    const timed = await app.driver.executeScript<string[]>(
      "return performance.getEntriesByType('resource').map(e => e.name)",
    );
    for (const u of timed) expect(u.startsWith("ostrakon://app/"), u).toBe(true);
    const urls = requestedUrls(home);
    expect(urls.length).toBeGreaterThan(0);
    for (const u of urls) expect(u.startsWith("ostrakon://app/"), u).toBe(true);
    expect(urls.some((u) => /^ostrakon:\/\/app\/assets\/inter-.*\.woff2$/.test(u)), urls.join("\n")).toBe(true);
  });

  it("opens the composer on the mail link it was started with", async () => {
    const urls = await app.driver.executeScript<string[] | null>(
      "return window.__ostrakon.invoke('plugin:deep-link|get_current', {})",
    );
    expect(urls).toEqual([START_URL]);
    const composer = await waitFor(
      "the composer",
      async () => (await app.driver.findElements(By.css("fieldset.composer")))[0] ?? null,
      20000,
    );
    const to = await waitFor("the link's recipient", async () =>
      (await composer.findElements(By.css(".chip[data-recipient]"))).length > 0
        ? app.driver.executeScript<string[]>(
            "return [...arguments[0].querySelectorAll('.chip[data-recipient]')].map(c => c.dataset.recipient)",
            composer,
          )
        : null,
    );
    expect(to).toEqual(["anna@example.com"]);
    const subject = await composer.findElement(By.css('input[aria-label="Тема"]')).getAttribute("value");
    expect(subject).toBe("Привет");
  });

  it("hands web links to the desktop's handler and refuses other schemes", async () => {
    const open = (url: string) =>
      app.driver.executeAsyncScript<string>(
        `const done = arguments[arguments.length - 1];
         window.__ostrakon.invoke('plugin:opener|open_url', { url: arguments[0] }).then(() => done("opened"), (e) => done("refused: " + e));`,
        url,
      );
    const link = "https://example.com/путь?q=1&x=%22";
    expect(await open(link)).toBe("opened");
    const cases = ["file:///etc/passwd", "javascript:alert(1)", "https:///no-host", "ostrakon://app/index.html"];
    for (const url of cases) expect(await open(url), url).toMatch(/^refused: /);
    const opened = await waitFor("the handler recording the link", () => (opener.urls().length > 0 ? opener.urls() : null), 20000);
    expect(opened).toEqual([link]);
  });

  it("admits the message frame's script by the one hash the build made", async () => {
    expect(createHash("sha256").update(SCRIPT, "utf8").digest("base64")).toBe(HASH);
    // The page's bundle carries the same hash for the frames it builds.
    const scripts = readdirSync(join(DIST, "assets")).filter((f) => f.endsWith(".js"));
    const carrying = scripts.filter((f) => readFileSync(join(DIST, "assets", f), "utf8").includes(HASH));
    expect(carrying.length, `no script of ${DIST} holds ${HASH}`).toBeGreaterThan(0);
    // The window's policy admits inline scripts by that hash, not at large.
    const policy = await app.driver.executeScript<string>(
      "return (await fetch(location.href)).headers.get('content-security-policy')",
    );
    const scriptSrc = policy.split(";").map((d) => d.trim()).find((d) => d.startsWith("script-src "));
    expect(scriptSrc?.split(" ")).toContain(`'sha256-${HASH}'`);
    expect(scriptSrc).not.toContain("unsafe-inline");
    const height = await app.driver.executeAsyncScript<number | string>(
      `const [script, hash, done] = arguments;
       const frame = document.createElement("iframe");
       frame.setAttribute("sandbox", "allow-scripts");
       frame.srcdoc = '<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="default-src \\'none\\'; style-src \\'unsafe-inline\\'; script-src \\'sha256-' + hash + '\\'"></head><body><div style="height:321px"></div><script>' + script + '<\\/script></body></html>';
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
    // The page applies the stored language once it has read it: wait for
    // English (a bounded wait that fails with the last language seen).
    const lang = await until<string>(
      app.driver,
      "return document.querySelector('.status-bar, [data-screen=onboarding]') && document.documentElement.lang === 'en' && 'en'",
      15000,
    ).catch(async (e) => {
      throw new Error(`${e} (lang ${await app.driver.executeScript("return document.documentElement.lang")})`);
    });
    expect(lang).toBe("en");
  }, 60000);
});
