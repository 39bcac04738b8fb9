import { afterEach, describe, expect, it, test, vi } from "vitest";
import { installFakeEngine, settle } from "../../test/fake-engine";
import { applyInsets, watchHostInsets } from "../layout/insets";
import { failureText, invoke, listen, subscription } from "./ipc";
import { readLocal, readLocalJson, readLocalNumber, writeLocal } from "./storage";

describe("the page channel", () => {
  it("goes through the host's envelope and never sends without the token", async () => {
    const engine = installFakeEngine().reply("app_version", "0.3.9");
    expect(await invoke("app_version")).toBe("0.3.9");
    expect(engine.refusedMessages).toBe(0);
    expect(engine.calls).toEqual([{ name: "app_version", args: {} }]);
    expect(Object.keys(window)).not.toContain("__ostrakon_token");
  });

  it("rejects with a command's text and with an Error for the channel", async () => {
    installFakeEngine().fail("x", "invalid argument: bad").breakChannel("y", "gone");
    await expect(invoke("x")).rejects.toBe("invalid argument: bad");
    await expect(invoke("y")).rejects.toEqual(new Error("gone"));
    delete (window as { __ostrakon?: unknown }).__ostrakon;
    await expect(invoke("x")).rejects.toThrow("host channel is not available");
    await expect(listen("e", () => {})).rejects.toThrow("host channel is not available");
  });

  test.each([
    ["text", "text"],
    [new Error("boom"), "boom"],
    [42, "42"],
  ])("failureText(%j)", (e, text) => expect(failureText(e)).toBe(text));

  it("a subscription ended before its listen completes is ended once it does", async () => {
    let release: (u: () => void) => void = () => {};
    const unlisten = vi.fn();
    const end = subscription(new Promise((r) => (release = r)));
    end();
    release(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalledTimes(1);
    end();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("a live subscription hears events until it ends", async () => {
    const engine = installFakeEngine();
    const heard: unknown[] = [];
    const end = subscription(listen("core://event", (p) => heard.push(p)));
    await settle();
    engine.emitCore({ type: "a" });
    await settle();
    end();
    engine.emitCore({ type: "b" });
    await settle();
    expect(heard).toEqual([{ type: "a" }]);
  });
});

describe("local storage", () => {
  afterEach(() => vi.restoreAllMocks());
  it("reads missing, unparsable and throwing storage as absent", () => {
    expect(readLocal("k")).toBeNull();
    writeLocal("k", "abc");
    expect(readLocalNumber("k")).toBeNull();
    expect(readLocalJson("k")).toBeUndefined();
    writeLocal("k", "[1]");
    expect(readLocalJson("k")).toEqual([1]);
    writeLocal("k", "  ");
    expect(readLocalNumber("k")).toBeNull();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readLocal("k")).toBeNull();
    expect(() => writeLocal("k", "v")).not.toThrow();
  });
});

describe("host insets", () => {
  afterEach(() => {
    delete (window as { __ostrakonAndroidInsets?: unknown }).__ostrakonAndroidInsets;
    document.documentElement.removeAttribute("style");
    vi.restoreAllMocks();
  });
  const inset = (side: string) => document.documentElement.style.getPropertyValue(`--safe-area-inset-${side}`);

  test.each([
    ['{"top":24,"right":0,"bottom":16.5,"left":0}', { top: "24px", right: "0px", bottom: "16.5px", left: "0px" }, 0],
    ['{"top":-1,"right":"8","bottom":null,"left":4}', { top: "", right: "", bottom: "", left: "4px" }, 3],
    ["[1,2]", { top: "", right: "", bottom: "", left: "" }, 1],
    ["not json", { top: "", right: "", bottom: "", left: "" }, 1],
    ["7", { top: "", right: "", bottom: "", left: "" }, 1],
  ])("%s", (json, expected, warnings) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    applyInsets(json);
    expect({ top: inset("top"), right: inset("right"), bottom: inset("bottom"), left: inset("left") }).toEqual(expected);
    expect(warn).toHaveBeenCalledTimes(warnings);
  });

  it("asks the host at start and on its event, and not at all without it", () => {
    expect(watchHostInsets()).toBeTypeOf("function");
    let answer = '{"top":10,"right":0,"bottom":0,"left":0}';
    (window as { __ostrakonAndroidInsets?: unknown }).__ostrakonAndroidInsets = { get: () => answer };
    const stop = watchHostInsets();
    expect(inset("top")).toBe("10px");
    answer = '{"top":30,"right":0,"bottom":0,"left":0}';
    window.dispatchEvent(new Event("ostrakon:android-insets"));
    expect(inset("top")).toBe("30px");
    stop();
    answer = '{"top":50,"right":0,"bottom":0,"left":0}';
    window.dispatchEvent(new Event("ostrakon:android-insets"));
    expect(inset("top")).toBe("30px");
  });
});
