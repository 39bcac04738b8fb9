// One launch of the real window per test file: the test-hooks build of
// ostrakon under WebKitWebDriver, in fresh XDG folders, on the display and
// session bus the ctest command gives (xvfb-run, dbus-run-session).
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Builder, type WebDriver } from "selenium-webdriver";

export const BINARY = process.env.OSTRAKON_BINARY ?? "";
export const DRIVER = process.env.OSTRAKON_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => resolve(typeof addr === "object" && addr ? addr.port : 0));
    });
  });
}

export interface Home {
  root: string;
  env: Record<string, string>;
}

export function newHome(): Home {
  const root = mkdtempSync(join(tmpdir(), "ostrakon-e2e-"));
  const env: Record<string, string> = {
    HOME: root,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_STATE_HOME: join(root, "state"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  return { root, env };
}

export function removeHome(home: Home): void {
  rmSync(home.root, { recursive: true, force: true });
}

export interface App {
  driver: WebDriver;
  stop(): Promise<void>;
}

/** Starts the window (with `args`, e.g. a start URL) and connects to it. */
export async function launch(home: Home, args: string[] = []): Promise<App> {
  if (!BINARY) throw new Error("OSTRAKON_BINARY is not set: the window was not built");
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run under xvfb-run");
  const port = await freePort();
  const driverProcess: ChildProcess = spawn(DRIVER, [`--port=${port}`], {
    env: { ...process.env, ...home.env },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const failed = new Promise<never>((_, reject) => {
    driverProcess.once("error", (e) => reject(new Error(`WebKitWebDriver did not start: ${e.message}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  // The driver takes a moment to listen.
  let driver: WebDriver | null = null;
  for (let i = 0; i < 50 && !driver; i++) {
    try {
      driver = await Promise.race([
        new Builder()
          .usingServer(url)
          .withCapabilities({
            "webkitgtk:browserOptions": { binary: BINARY, args },
          })
          .build(),
        failed,
      ]);
    } catch (e) {
      if (String(e).includes("did not start")) throw e;
      if (i === 49) {
        driverProcess.kill();
        throw e;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  return {
    driver: driver!,
    async stop() {
      try {
        await driver!.quit();
      } finally {
        driverProcess.kill();
      }
    },
  };
}

/** Waits until the page's script answers truthy, or fails. */
export async function until<T>(driver: WebDriver, script: string, timeoutMs = 20000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    last = await driver.executeScript(script);
    if (last) return last as T;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for: ${script} (last: ${JSON.stringify(last)})`);
}
