// The settings' cloud account against the loopback account server: created
// on one data folder (the recovery code shown once), signed in to from a
// second one whose settings differ (the conflict settled by taking the
// server's), both devices listed, then signed out.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By, type WebDriver } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, launch, newHome, removeHome, seed, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import {
  button,
  choose,
  field,
  fill,
  forgetCloudSecrets,
  goSection,
  invoke,
  mainScreen,
  openSettings,
  shows,
  startAccountServer,
  text,
  texts,
  toast,
  type AccountServer,
} from "./settings";

let peers: Peers;
let server: AccountServer;
const homes: Home[] = [];
let app: App | undefined;

const EMAIL = "owner@example.org";
const PASSWORD = "correct horse battery";
const PANEL = "//div[contains(@class,'cloud-panel')]";

interface Status {
  configured: boolean;
  linked: boolean;
  email: string | null;
}
interface Stored {
  density: string;
  accent: string;
}

/** A data folder with a mail account, reaching the account server. */
async function cloudHome(): Promise<Home> {
  const home = newHome();
  homes.push(home);
  home.env.OSTRAKON_TEST_ACCOUNT_URL = server.base;
  home.env.OSTRAKON_TEST_CA_FILE = server.caFile;
  await seedAccount(home, accountInput(peers.info));
  return home;
}

async function start(home: Home): Promise<WebDriver> {
  app = await launch(home);
  await mainScreen(app.driver);
  return app.driver;
}

async function setCompact(driver: WebDriver): Promise<void> {
  const g = (k: string) => text(`settings.appearance.${k}`);
  await goSection(driver, "appearance");
  await choose(driver, g("density"), g("densityCompact"));
  await waitFor("density compact stored", async () => (await invoke<Stored>(driver, "get_settings")).density === "compact");
}

const submit = (driver: WebDriver) => driver.findElement(By.css(".cloud-panel form.cloud-form button[type=submit]"));

beforeAll(async () => {
  peers = await startPeers();
  server = await startAccountServer(peers.info.caFile);
}, 150000);

afterAll(async () => {
  await app?.stop();
  await server?.stop();
  await peers?.stop();
  for (const h of homes) removeHome(h);
});

describe("the cloud account", () => {
  let code = "";

  it("is created with its recovery code shown once", async () => {
    const home = await cloudHome();
    const driver = await start(home);
    await openSettings(driver, "appearance");
    await setCompact(driver);
    await goSection(driver, "sync");
    // Create is the form's first mode; it waits for a usable address and
    // two equal passwords of eight characters or more.
    await fill(await field(driver, text("sync.email"), PANEL), EMAIL);
    await fill(await field(driver, text("sync.password"), PANEL), PASSWORD);
    await fill(await field(driver, text("sync.repeat"), PANEL), PASSWORD.slice(0, 7));
    expect(await (await submit(driver)).isEnabled()).toBe(false);
    await fill(await field(driver, text("sync.repeat"), PANEL), PASSWORD);
    await (await submit(driver)).click();

    const shown = await waitFor("the recovery code", async () => (await texts(driver, ".cloud-code"))[0]?.trim() || null, 90000);
    code = shown;
    expect(code).toMatch(/^[0-9a-zA-Z-]{16,}$/);
    expect(await (await button(driver, text("sync.copy"), PANEL)).isEnabled()).toBe(true);
    // Done only once the user says the code is kept.
    const done = await driver.findElement(By.xpath(`${PANEL}//button[normalize-space()=${JSON.stringify(text("common.done"))}]`));
    expect(await done.isEnabled()).toBe(false);
    await (await driver.findElement(By.css(".cloud-check input[type=checkbox]"))).click();
    await waitFor("Done enabled", () => done.isEnabled());
    await done.click();
    await waitFor("the linked panel", async () => (await texts(driver, `.cloud-panel .mono`)).includes(EMAIL), 30000);
    expect(await driver.findElements(By.css(".cloud-code"))).toHaveLength(0);
    expect(await invoke<Status>(driver, "account_status")).toMatchObject({ configured: true, linked: true, email: EMAIL });
    expect(await server.control("account", { email: EMAIL })).not.toBeNull();

    // The settings go up on "sync now".
    await (await button(driver, text("sync.syncNow"), PANEL)).click();
    await toast(driver, text("sync.syncedNow"), 60000);
    expect(await server.control("vault", { email: EMAIL })).not.toBeNull();

    // Closed and opened again, the code is nowhere to be seen.
    await goSection(driver, "appearance");
    await goSection(driver, "sync");
    await waitFor("the linked panel again", async () => (await texts(driver, `.cloud-panel .mono`)).includes(EMAIL));
    expect(await driver.executeScript<string>("return document.body.innerText")).not.toContain(code);
    await app!.stop();
    app = undefined;
    // Neither the code nor the password went into the log.
    const log = join(home.env.XDG_STATE_HOME!, "app.ostrakon.Ostrakon", "ostrakon.log");
    const logged = existsSync(log) ? readFileSync(log, "utf8") : "";
    expect(logged.includes(code)).toBe(false);
    expect(logged.includes(PASSWORD)).toBe(false);
  }, 240000);

  it("signs in on a second data folder, settles the conflict, lists both devices and signs out", async () => {
    expect(code, "the account of the case before").not.toBe("");
    // A second device: its own data folder and an empty keyring.
    forgetCloudSecrets();
    const home = await cloudHome();
    // Its own look, stored before the window starts.
    const defaults = JSON.parse(await seed(home, "get_settings", {})) as Record<string, unknown>;
    await seed(home, "update_settings", { settings: { ...defaults, density: "spacious" } });
    const driver = await start(home);
    await waitFor("its own density", () => driver.executeScript<boolean>("return document.documentElement.dataset.density === 'spacious'"));
    await openSettings(driver, "sync");
    await (await button(driver, text("sync.modeLogin"), PANEL)).click();
    await fill(await field(driver, text("sync.email"), PANEL), EMAIL);
    await fill(await field(driver, text("sync.password"), PANEL), PASSWORD);
    await (await submit(driver)).click();

    // This folder's settings differ from the server's copy: nothing is
    // overwritten until the user chooses.
    await shows(driver, ".cloud-panel", text("sync.conflictTitle"), 90000);
    expect((await invoke<Stored>(driver, "get_settings")).density).toBe("spacious");
    await (await button(driver, text("sync.conflictTake"), PANEL)).click();
    await waitFor("the linked panel", async () => (await texts(driver, `.cloud-panel .mono`)).includes(EMAIL), 60000);
    expect((await invoke<Stored>(driver, "get_settings")).density).toBe("compact");
    await waitFor("the server's density applied", () => driver.executeScript<boolean>("return document.documentElement.dataset.density === 'compact'"));

    // Both devices, this one marked.
    const devices = await waitFor("both devices", async () => {
      const rows = await texts(driver, ".cloud-device");
      return rows.length === 2 ? rows : null;
    }, 30000);
    expect(devices.filter((d) => d.includes(text("sync.thisDevice")))).toHaveLength(1);

    await (await button(driver, text("sync.signOut"), `${PANEL}//div[contains(@class,'cloud-actions')]`)).click();
    await toast(driver, text("sync.loggedOut"), 30000);
    await waitFor("the sign-in form again", async () => (await driver.findElements(By.css(".cloud-panel form.cloud-form"))).length > 0);
    expect(await invoke<Status>(driver, "account_status")).toMatchObject({ linked: false });
    // Signing out ends this device's tokens on the server too.
    const requests = (await server.control<string[]>("log")).map((raw) => Buffer.from(raw, "base64").toString("utf8").split("\r\n")[0]);
    expect(requests).toContain("POST /auth/logout HTTP/1.1");
  }, 240000);
});
