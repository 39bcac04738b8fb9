// The bridge's mapping, the rail and the language switch in jsdom against
// the fake engine (React's production build, see harness.tsx).
import { fireEvent, screen } from "@testing-library/dom";
import { it } from "vitest";
import { quietEngine, SETTINGS, wireAccount } from "../test/app-harness";
import { backend, resetBackendState } from "../src/bridge/backend";
import { MainLayout } from "../src/layout/MainLayout";
import { EXPANDED_KEY, Rail } from "../src/rail/Rail";
import { useApp, type AppActions, type AppState } from "../src/shell/AppProvider";
import { laidOutFigures, mount } from "./harness";
import { conversations, folders } from "./mail-data";
import { measure, until } from "./measure";
import { profiled } from "./profile";

const RUNS = 5;
const figures = laidOutFigures();

let app: AppState & AppActions;
function Probe() {
  app = useApp();
  return null;
}

it("the mapping of 100,000 conversations", async () => {
  resetBackendState();
  const wire = conversations(100_000, "c");
  // A channel that hands the records over as they are: the mapping alone.
  Object.defineProperty(window, "__ostrakon", {
    configurable: true,
    value: { invoke: async () => wire, listen: () => () => {} },
  });
  let mapped = 0;
  figures.push(
    await profiled("UI_MapConversations", () =>
      measure("UI_MapConversations/100000", RUNS, async () => {
        const start = performance.now();
        mapped = (await backend.listConversations("all", null, null)).length;
        return performance.now() - start;
      }),
    ),
  );
  if (mapped !== 100_000) throw new Error("bench: the mapping lost rows");
});

it("the rail with 500 folders, every branch open", async () => {
  const list = folders("a1", 500);
  const parents = new Set<string>();
  for (const f of list) {
    const parts = f.name.split("/");
    for (let i = 1; i < parts.length; i++) parents.add(`a1:${parts.slice(0, i).join("/")}`);
  }
  const encoded = JSON.stringify(list);
  figures.push(
    await profiled("UI_RailLoad", () => measure("UI_RailLoad/500", RUNS, async () => {
      localStorage.setItem(EXPANDED_KEY, JSON.stringify([...parents]));
      quietEngine()
        .reply("list_accounts", [wireAccount("a1")])
        .replyEncoded("list_folders", () => new Promise<string>((r) => setImmediate(() => r(encoded))));
      const start = performance.now();
      const unmount = mount(<Rail />);
      const shown = (await until(() => document.querySelectorAll(".rail-folder .rail-item").length >= 500)) - start;
      unmount();
      return shown;
    })),
  );
});

it("switching the language with the mailbox and the settings open", async () => {
  quietEngine()
    .reply("list_accounts", [wireAccount("a1")])
    .reply("list_folders", folders("a1", 40))
    .replyEncoded("list_conversations", JSON.stringify(conversations(100_000, "all")))
    .reply("get_settings", SETTINGS)
    .reply("encryption_supported", false)
    .reply("app_version", "0.3.9")
    .reply("update_settings", null)
    .reply("cache_size", 0)
    .reply("account_status", { configured: false, linked: false, email: null, subscription: null, lastSyncAt: null });
  const unmount = mount(
    <>
      <Probe />
      <MainLayout />
    </>,
  );
  await until(() => document.querySelector("[data-conversation-id]"));
  app.openOverlay({ kind: "settings" });
  await until(() => screen.queryByRole("group", { name: "Язык интерфейса" }));
  let english = false;
  figures.push(
    await measure("UI_LanguageSwitch", RUNS, async () => {
      english = !english;
      const group = screen.getByRole("group", { name: english ? "Язык интерфейса" : "Interface language" });
      // Russian first, then English, in either language.
      const button = group.querySelectorAll("button")[english ? 1 : 0]!;
      const start = performance.now();
      fireEvent.click(button);
      const wanted = english ? "Conversations" : "Диалоги";
      return (await until(() => screen.queryByRole("group", { name: english ? "Interface language" : "Язык интерфейса" }) && document.querySelector(".rail")?.textContent?.includes(wanted))) - start;
    }),
  );
  unmount();
});
