// Helpers of the settings, account editor and cloud window tests: finding
// controls by their visible texts, the settings overlay, toasts, and the
// loopback account server (testing/account_server.py).
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { dirname, join, resolve } from "node:path";
import { By, Key, type WebDriver, type WebElement } from "selenium-webdriver";
import { bounded, text, waitFor } from "./harness";

export { text } from "./harness";

const literal = (s: string) => (s.includes('"') ? `'${s}'` : `"${s}"`);

/** The one visible, enabled button with exactly this text (inside `scope`, an XPath). */
export async function button(driver: WebDriver, label: string, scope = "", timeoutMs = 20000): Promise<WebElement> {
  return waitFor(
    `the button "${label}"`,
    async () => {
      for (const b of await driver.findElements(By.xpath(`${scope}//button[normalize-space()=${literal(label)}]`))) {
        if ((await b.isDisplayed()) && (await b.isEnabled())) return b;
      }
      return null;
    },
    timeoutMs,
  );
}

/** The input or select a field's label names (inside `scope`, an XPath). */
export async function field(driver: WebDriver, label: string, scope = ""): Promise<WebElement> {
  return waitFor(`the field "${label}"`, async () => {
    const found = await driver.findElements(
      By.xpath(`${scope}//label[normalize-space()=${literal(label)}]/following-sibling::div[contains(@class,'field-box')]/*[self::input or self::select]`),
    );
    return found[0] ?? null;
  });
}

/** Replaces a field's text as typing would; fails when it holds anything else after. */
export async function fill(el: WebElement, value: string): Promise<void> {
  await el.click();
  await el.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  // A line break is the Enter key (a textarea takes it as one).
  if (value) await el.sendKeys(...value.split("\n").flatMap((line, i) => (i ? [Key.ENTER, line] : [line])).filter((k) => k !== ""));
  const now = await el.getAttribute("value");
  if (now !== value) throw new Error(`field holds ${JSON.stringify(now)}, not ${JSON.stringify(value)}`);
}

/** One command through the page's own bridge, its answer (a failure rejects with its text). */
export async function invoke<T>(driver: WebDriver, name: string, args: Record<string, unknown> = {}): Promise<T> {
  return driver.executeScript<T>("return window.__ostrakon.invoke(arguments[0], arguments[1])", name, args);
}

/** Waits for the main screen of a window with an account. */
export async function mainScreen(driver: WebDriver): Promise<void> {
  await waitFor("the main screen", async () => (await driver.findElements(By.css(".rail-footer .rail-item"))).length > 0, 60000);
}

/** Opens the settings from the rail and goes to `section` (its key). */
export async function openSettings(driver: WebDriver, section: string, lang: "ru" | "en" = "ru"): Promise<void> {
  if ((await driver.findElements(By.css(".settings-nav"))).length === 0) {
    await (await waitFor("the rail's settings button", async () => (await driver.findElements(By.css(".rail-footer .rail-item")))[0] ?? null)).click();
  }
  await goSection(driver, section, lang);
}

export async function goSection(driver: WebDriver, section: string, lang: "ru" | "en" = "ru"): Promise<void> {
  const name = text(`settings.sections.${section}`, {}, lang);
  await (await button(driver, name, "//nav[contains(@class,'settings-nav')]")).click();
  await waitFor(`the section "${name}"`, async () => (await driver.findElements(By.css(`.settings-content[data-section="${section}"]`))).length > 0);
}

export async function closeOverlay(driver: WebDriver): Promise<void> {
  for (const b of await driver.findElements(By.css(".modal-close"))) if (await b.isDisplayed()) await b.click();
  await waitFor("the overlay closed", async () => (await driver.findElements(By.css(".modal"))).length === 0);
}

/** The pressed option of the segmented group (or swatch group) with this label. */
export async function pressed(driver: WebDriver, group: string): Promise<string[]> {
  return driver.executeScript<string[]>(
    `const g = [...document.querySelectorAll('[role=group]')].find(e => e.getAttribute('aria-label') === arguments[0]);
     if (!g) return null;
     return [...g.querySelectorAll('button[aria-pressed=true]')].map(b => b.getAttribute('aria-label') || b.textContent.trim());`,
    group,
  );
}

/** Clicks the option of a labelled group by its text (or aria-label). */
export async function choose(driver: WebDriver, group: string, option: string): Promise<void> {
  const el = await waitFor(`"${option}" in "${group}"`, async () =>
    (
      await driver.findElements(
        By.xpath(`//*[@role='group' and @aria-label=${literal(group)}]//button[normalize-space()=${literal(option)} or @aria-label=${literal(option)}]`),
      )
    )[0] ?? null,
  );
  await el.click();
  await waitFor(`"${option}" pressed in "${group}"`, async () => (await el.getAttribute("aria-pressed")) === "true");
}

/** Waits for a toast holding `wanted` (a text or a pattern); answers its text. */
export async function toast(driver: WebDriver, wanted: string | RegExp, timeoutMs = 30000): Promise<string> {
  const seen = new Set<string>();
  return waitFor(
    `a toast ${String(wanted)}`,
    async () => {
      const shown = await driver.executeScript<string[]>("return [...document.querySelectorAll('.toast .toast-text')].map(e => e.textContent)");
      for (const t of shown) seen.add(t);
      return shown.find((t) => (typeof wanted === "string" ? t.includes(wanted) : wanted.test(t))) ?? null;
    },
    timeoutMs,
  ).catch((e: Error) => {
    throw new Error(`${e.message}; toasts shown meanwhile: ${JSON.stringify([...seen])}`);
  });
}

/** The visible texts matching a CSS selector. */
export const texts = (driver: WebDriver, css: string) =>
  driver.executeScript<string[]>("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", css);

// ---- the account server ----

export interface AccountServer {
  /** "https://localhost:<port>": the name its certificate carries. */
  base: string;
  /** The CA that signed its certificate (the one the window must trust). */
  caFile: string;
  /** One "/__test/" control call; rejects unless it answers 200. */
  control<T = unknown>(name: string, body?: Record<string, unknown>): Promise<T>;
  stop(): Promise<void>;
}

const SOURCE = resolve(import.meta.dirname, "../..");

/**
 * Starts testing/account_server.py on a free loopback port with the
 * localhost certificate the peers' test CA signed (beside `caFile`).
 */
export async function startAccountServer(caFile: string): Promise<AccountServer> {
  const dir = dirname(caFile);
  const cert = join(dir, "server-ca.pem");
  const key = join(dir, "server-ca.key");
  for (const f of [cert, key]) if (!existsSync(f)) throw new Error(`the test CA's server certificate is missing: ${f}`);
  const child: ChildProcess = spawn("/usr/bin/python3", [join(SOURCE, "testing", "account_server.py"), "--cert", cert, "--key", key], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const lastResort = () => child.kill("SIGKILL");
  process.once("exit", lastResort);
  let errors = "";
  child.stderr!.setEncoding("utf8").on("data", (c: string) => (errors = (errors + c).slice(-4000)));
  const exited = new Promise<void>((r) => child.once("exit", () => r()));
  const stop = async () => {
    child.kill("SIGTERM");
    await bounded("the account server stopping", 10000, exited).catch(() => child.kill("SIGKILL"));
    process.off("exit", lastResort);
  };
  let port: number;
  try {
    port = await bounded(
      "the account server's READY line",
      30000,
      new Promise<number>((resolvePort, reject) => {
        let out = "";
        child.stdout!.setEncoding("utf8").on("data", (c: string) => {
          out += c;
          const m = /^READY (\d+)/m.exec(out);
          if (m) resolvePort(Number(m[1]));
        });
        child.once("exit", (code) => reject(new Error(`the account server exited (${code}): ${errors}`)));
        child.once("error", reject);
      }),
    );
  } catch (e) {
    await stop();
    throw e;
  }
  const ca = readFileSync(caFile);
  const base = `https://localhost:${port}`;
  const control = <T>(name: string, body: Record<string, unknown> = {}) =>
    bounded(
      `the account server's control ${name}`,
      20000,
      new Promise<T>((resolveCall, reject) => {
        const payload = JSON.stringify(body);
        const req = httpsRequest(
          `${base}/__test/${name}`,
          { method: "POST", ca, headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(payload) } },
          (res) => {
            let data = "";
            res.setEncoding("utf8").on("data", (c: string) => (data += c));
            res.on("end", () => {
              if (res.statusCode !== 200) reject(new Error(`control ${name}: ${res.statusCode} ${data}`));
              else resolveCall((data ? JSON.parse(data) : null) as T);
            });
          },
        );
        req.on("error", reject);
        req.end(payload);
      }),
    );
  return { base, caFile, control, stop };
}

/**
 * Empties the window's entries of the session's keyring: the next start
 * is a device that never signed in (each real device has its own keyring).
 */
export function forgetCloudSecrets(): void {
  for (const key of ["sync/access", "sync/refresh", "sync/email", "sync/device", "sync/enc_key", "sync/server_url"]) {
    const r = spawnSync("secret-tool", ["clear", "service", "ostrakon", "account", key], { encoding: "utf8" });
    if (r.error) throw new Error(`secret-tool: ${r.error.message}`);
  }
}

/** Replaces the keyring's secret under `key` (the window's own entries: service "ostrakon"). */
export function storeSecret(key: string, secret: string): void {
  const attrs = ["service", "ostrakon", "account", key];
  const cleared = spawnSync("secret-tool", ["clear", ...attrs], { encoding: "utf8" });
  if (cleared.error) throw new Error(`secret-tool: ${cleared.error.message}`);
  const stored = spawnSync("secret-tool", ["store", "--label", `ostrakon ${key}`, ...attrs], { input: secret, encoding: "utf8" });
  if (stored.error || stored.status !== 0) throw new Error(`secret-tool store: ${stored.error?.message ?? stored.stderr}`);
}

/** Waits until the first element of `css` holds `wanted`; fails with what it held instead. */
export async function shows(driver: WebDriver, css: string, wanted: string, timeoutMs = 30000): Promise<void> {
  let seen = "";
  await waitFor(
    `"${wanted}" in ${css}`,
    async () => {
      seen = (await texts(driver, css))[0] ?? "(none)";
      return seen.includes(wanted);
    },
    timeoutMs,
  ).catch((e: Error) => {
    throw new Error(`${e.message}; it holds: ${seen.slice(0, 600)}`);
  });
}
