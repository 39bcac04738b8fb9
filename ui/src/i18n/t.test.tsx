import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, it } from "vitest";
import { LangProvider, useLang } from "./LangProvider";
import { pluralSuffix, translate } from "./t";

describe("plural categories", () => {
  test.each([
    [1, "_one"], [21, "_one"], [101, "_one"], [1.7, "_one"],
    [2, "_few"], [3, "_few"], [4, "_few"], [22, "_few"], [104, "_few"], [-3, "_few"],
    [0, "_many"], [5, "_many"], [11, "_many"], [12, "_many"], [14, "_many"], [111, "_many"], [112, "_many"], [-11, "_many"],
  ])("Russian %d takes %s", (n, suffix) => expect(pluralSuffix("ru", n)).toBe(suffix));

  test.each([[1, "_one"], [1.7, "_one"], [-1, "_one"], [0, "_other"], [2, "_other"], [21, "_other"]])(
    "English %d takes %s",
    (n, suffix) => expect(pluralSuffix("en", n)).toBe(suffix),
  );
});

describe("t", () => {
  test.each([
    ["ru", "rail.unreadCount", { count: 1 }, "1 непрочитанное"],
    ["ru", "rail.unreadCount", { count: 3 }, "3 непрочитанных"],
    ["ru", "rail.unreadCount", { count: 25 }, "25 непрочитанных"],
    ["en", "rail.unreadCount", { count: 1 }, "1 unread"],
    ["en", "rail.unreadCount", { count: 21 }, "21 unread"],
    // No family: the key's own text, the count filled in.
    ["ru", "feedback.limitCount", { max: 5, count: 5 }, "Можно приложить не больше 5 изображений."],
    // A placeholder without a value stays; no vars leaves all of them.
    ["ru", "rail.syncFailed", { other: 1 }, "Не удалось синхронизировать «{{name}}»"],
    ["ru", "rail.syncFailed", undefined, "Не удалось синхронизировать «{{name}}»"],
    ["en", "rail.syncFailed", { name: "Work" }, "Couldn’t sync “Work”"],
    // Missing everywhere: the key itself; a group is not a text.
    ["en", "rail.nothingHere", undefined, "rail.nothingHere"],
    ["ru", "rail.accountState", undefined, "rail.accountState"],
    ["ru", "rail.syncFailed.deeper", undefined, "rail.syncFailed.deeper"],
    // A count that is not a number picks no variant.
    ["ru", "rail.unreadCount", { count: "3" }, "rail.unreadCount"],
  ] as const)("%s %s %j → %j", (lang, key, vars, text) => {
    expect(translate(lang, key, vars as Record<string, unknown> | undefined)).toBe(text);
  });

  it("shows the Russian text for a key only Russian has", () => {
    expect(translate("en", "rail.unreadCount_few", { count: 3 })).toBe("3 непрочитанных");
  });
});

function Probe() {
  const { lang, setLang, t } = useLang();
  return (
    <div>
      <span data-testid="text">{t("statusBar.online")}</span>
      <button onClick={() => setLang(lang === "ru" ? "en" : "ru")}>switch</button>
    </div>
  );
}

describe("LangProvider", () => {
  test.each([
    [null, "ru", "В сети"],
    ["en", "en", "Online"],
    ["ru", "ru", "В сети"],
    ["de", "ru", "В сети"],
    ["EN", "ru", "В сети"],
  ])("stored %j starts in %s", (stored, lang, text) => {
    if (stored !== null) localStorage.setItem("ostrakon.lang", stored);
    render(<LangProvider><Probe /></LangProvider>);
    expect(screen.getByTestId("text").textContent).toBe(text);
    expect(document.documentElement.getAttribute("lang")).toBe(lang);
    expect(localStorage.getItem("ostrakon.lang")).toBe(lang);
  });

  it("switching re-renders at once and is stored", async () => {
    render(<LangProvider><Probe /></LangProvider>);
    await act(() => userEvent.click(screen.getByText("switch")));
    expect(screen.getByTestId("text").textContent).toBe("Online");
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    expect(localStorage.getItem("ostrakon.lang")).toBe("en");
  });

  it("a web view whose storage throws starts in Russian", () => {
    const get = Storage.prototype.getItem;
    const set = Storage.prototype.setItem;
    Storage.prototype.getItem = () => {
      throw new Error("denied");
    };
    Storage.prototype.setItem = () => {
      throw new Error("denied");
    };
    try {
      render(<LangProvider><Probe /></LangProvider>);
      expect(screen.getByTestId("text").textContent).toBe("В сети");
    } finally {
      Storage.prototype.getItem = get;
      Storage.prototype.setItem = set;
    }
  });

  it("fails outside its provider", () => {
    const err = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Probe />)).toThrow("useLang must be used within LangProvider");
    } finally {
      console.error = err;
    }
  });
});
