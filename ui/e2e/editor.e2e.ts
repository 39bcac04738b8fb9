// The account editor against Dovecot: an account whose stored password
// lost its blanks asks for it again; the check tries what is typed, the
// password is saved exactly as typed and the account syncs with it; an
// avatar picked through the file input; the account deleted.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, type WebDriver } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { accountInput, clickSteady, launch, newHome, removeHome, seedAccount, startPeers, waitFor, type App, type Home, type Peers } from "./harness";
import { png } from "./mail";
import { button, closeOverlay, field, fill, invoke, mainScreen, openSettings, storeSecret, text, texts, toast } from "./settings";

let peers: Peers;
let home: Home;
let app: App;
let aliceId: string;
let carolId: string;
let avatarFile: string;

const CAROL = "Кэрол";
const EDITOR = "//div[contains(@class,'account-editor')]";

beforeAll(async () => {
  peers = await startPeers();
  const { info } = peers;
  const carol = info.users[1]!;
  home = newHome();
  avatarFile = join(home.root, "avatar.png");
  writeFileSync(avatarFile, png(48));
  aliceId = await seedAccount(home, accountInput(info));
  carolId = await seedAccount(home, accountInput(info, carol, CAROL));
  // Its password as a client that trimmed what was typed kept it: Dovecot refuses it.
  storeSecret(`ostrakon://${carolId}`, carol.password.trim());
  app = await launch(home);
  await mainScreen(app.driver);
}, 150000);

afterAll(async () => {
  await app?.stop();
  await peers?.stop();
  if (home) removeHome(home);
});

async function dropToasts(driver: WebDriver): Promise<void> {
  for (const b of await driver.findElements(By.css(".toast-close"))) await b.click().catch(() => undefined);
  await waitFor("no toast left", async () => (await driver.findElements(By.css(".toast"))).length === 0);
}

/** Runs the editor's connection check with `password` typed; answers the toast it ends with. */
async function check(driver: WebDriver, password: string): Promise<string> {
  await fill(await field(driver, text("settings.account.newPassword"), EDITOR), password);
  await dropToasts(driver);
  await (await button(driver, text("settings.account.checkConnection"), EDITOR)).click();
  return toast(driver, /./, 60000);
}

const attention = (driver: WebDriver) => driver.findElements(By.css(`.rail-account[data-account="${carolId}"] .rail-attention`));

describe("the account editor", () => {
  it("checks and saves a password with blanks at both ends as typed, then syncs with it", async () => {
    const { driver } = app;
    const carol = peers.info.users[1]!;
    // The refused login marks the account; its warning opens the editor
    // on the password. Dovecot refuses at once, so the warning can show
    // before the other account's folders, which then push it down the rail:
    // the rail as a person sees it has both.
    const warning = await waitFor("the account asking for its password", async () => (await attention(driver))[0] ?? null, 90000);
    await waitFor("the other account's folders in the rail", async () => (await driver.findElements(By.css(`.rail-account[data-account="${aliceId}"] .rail-folder`))).length > 0, 90000);
    await clickSteady(driver, warning, "the account's warning");
    await waitFor("the account editor", async () => (await driver.findElements(By.css(".account-editor"))).length > 0, 60000);
    await waitFor("the password field focused", () =>
      driver.executeScript<boolean>("const a = document.activeElement; return !!a && a.type === 'password' && !!a.closest('.account-editor')"),
    );

    const ok = text("settings.account.checkOk");
    for (const [typed, passes] of [
      ["", false], // the stored, trimmed one
      [carol.password.trim(), false],
      [carol.password, true],
    ] as const) {
      const said = await check(driver, typed);
      if (passes) expect(said, JSON.stringify(typed)).toBe(ok);
      else expect(said, JSON.stringify(typed)).not.toBe(ok);
    }
    // Checking stores nothing: the account still waits for its password.
    expect(await attention(driver)).toHaveLength(1);

    await dropToasts(driver);
    await (await button(driver, text("settings.account.save"), EDITOR)).click();
    await toast(driver, text("settings.account.saved"));
    expect(await (await field(driver, text("settings.account.newPassword"), EDITOR)).getAttribute("value")).toBe("");
    await waitFor("the account's warning gone", async () => (await attention(driver)).length === 0, 90000);
    await closeOverlay(driver);
    await waitFor(
      "the spaced user's mail in the list",
      async () => (await texts(driver, ".conv-row")).some((t) => t.includes("Для пароля с пробелами")),
      90000,
    );
    // The stored password is the one that worked: a check with the field
    // left blank uses it.
    await openSettings(driver, "accounts");
    await (await button(driver, text("settings.account.edit"), `//div[contains(@class,'account-row') and .//div[normalize-space()=${JSON.stringify(carol.address)}]]`)).click();
    expect(await check(driver, "")).toBe(ok);
  }, 300000);

  it("replaces the avatar from a picked file and removes it", async () => {
    const { driver } = app;
    const editorImage = () => driver.executeScript<string | null>("return document.querySelector('.account-editor .avatar-img')?.getAttribute('src') ?? null");
    const stored = async () =>
      Object.fromEntries((await invoke<Array<{ id: string; avatar_data_url?: string | null }>>(driver, "list_accounts")).map((a) => [a.id, a.avatar_data_url ?? null]));
    expect(await editorImage()).toBeNull();
    await dropToasts(driver);
    // A window under WebDriver has its file choosers answered by the
    // session: the file goes to the editor's own file input.
    await button(driver, text("settings.account.avatarReplace"), EDITOR);
    await (await driver.findElement(By.css(".account-editor input[type=file]"))).sendKeys(avatarFile);
    await toast(driver, text("settings.account.avatarUpdated"));
    const src = await waitFor("the avatar in the editor", editorImage);
    expect(src).toMatch(/^data:image\/png;base64,/);
    // Stored as a PNG for this account only.
    const after = await stored();
    expect(after[carolId]).toBe(src);
    expect(after[aliceId]).toBeNull();

    await (await button(driver, text("settings.account.avatarRemove"), EDITOR)).click();
    await toast(driver, text("settings.account.avatarRemoved"));
    await waitFor("the editor's avatar gone", async () => (await editorImage()) === null);
    expect((await stored())[carolId]).toBeNull();
  }, 120000);

  it("deletes the account after the inline confirmation, keeping the other one", async () => {
    const { driver } = app;
    // The toasts of the cases before sit over the editor's foot.
    await dropToasts(driver);
    await (await button(driver, text("settings.account.deleteAccount"), EDITOR)).click();
    await waitFor("the confirmation", async () => (await texts(driver, ".confirm-row span")).includes(text("settings.account.deleteConfirm", { name: CAROL })));
    expect((await invoke<Array<{ id: string }>>(driver, "list_accounts")).map((a) => a.id).sort()).toEqual([aliceId, carolId].sort());
    await (await button(driver, text("common.delete"), "//div[contains(@class,'confirm-row')]")).click();
    await toast(driver, text("settings.account.deleted", { name: CAROL }));
    // Back on the list, the other account alone.
    await waitFor("the account list without it", async () => {
      const rows = await texts(driver, ".account-list .account-row");
      return rows.length === 1 && rows[0]!.includes(peers.info.users[0]!.address);
    });
    expect((await invoke<Array<{ id: string }>>(driver, "list_accounts")).map((a) => a.id)).toEqual([aliceId]);
    await closeOverlay(driver);
    await waitFor("its section gone from the rail", async () => (await driver.findElements(By.css(`.rail-account[data-account="${carolId}"]`))).length === 0);
    await waitFor("its mail gone from the list", async () => !(await texts(driver, ".conv-row")).some((t) => t.includes("Для пароля с пробелами")), 30000);
  }, 120000);
});
