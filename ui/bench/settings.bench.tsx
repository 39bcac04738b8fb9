// Opening and using the settings, the editor, the wizard and the feedback
// overlay in jsdom against the fake engine: click to the new DOM in place
// (React's production build, see harness.tsx).
import { fireEvent, screen } from "@testing-library/dom";
import { it } from "vitest";
import { quietEngine, wireAccount } from "../test/app-harness";
import { AccountEditor } from "../src/account/AccountEditor";
import { mapAccount } from "../src/bridge/mapping";
import { FeedbackOverlay } from "../src/feedback/FeedbackOverlay";
import { OnboardingFlow } from "../src/onboarding/OnboardingFlow";
import { SettingsOverlay } from "../src/settings/SettingsOverlay";
import { mount } from "./harness";
import { profiled } from "./profile";
import { measure, pssKb, record, until, type Figure } from "./measure";

function engine() {
  return quietEngine()
    .reply("encryption_supported", false)
    .reply("app_version", "0.3.9")
    .reply("update_settings", null)
    .reply("cache_size", 0)
    .reply("account_status", { configured: false, linked: false, email: null, subscription: null, lastSyncAt: null })
    .reply("list_accounts", [wireAccount("a1"), wireAccount("a2")]);
}

const RUNS = 25;
const figures: Figure[] = [];

it("settings, editor and wizard", async () => {
  figures.push(
    await measure("UI_OpenSettings", RUNS, async () => {
      engine();
      const unmount = mount(<SettingsOverlay />);
      await until(() => document.querySelector('[data-section="appearance"] .swatch'));
      unmount();
    }),
  );
  engine();
  let unmount = mount(<SettingsOverlay />);
  await until(() => document.querySelector(".swatch"));
  figures.push(
    await measure("UI_SettingsApply", RUNS, async () => {
      const before = document.documentElement.getAttribute("data-density");
      fireEvent.click(screen.getByRole("button", { name: before === "compact" ? "Просторная" : "Компактная" }));
      await until(() => document.documentElement.getAttribute("data-density") !== before);
    }),
  );
  unmount();
  figures.push(
    await measure("UI_OpenAccountEditor", RUNS, async () => {
      engine();
      unmount = mount(<AccountEditor account={mapAccount(wireAccount("a1"))} onBack={() => {}} onSaved={() => {}} onDeleted={() => {}} onAccountUpdated={() => {}} />);
      await until(() => document.querySelector(".danger-zone"));
      unmount();
    }),
  );
  figures.push(
    await measure("UI_OnboardingStep", RUNS, async () => {
      engine();
      unmount = mount(<OnboardingFlow />);
      await until(() => screen.queryByRole("button", { name: "Добавить ящик" }));
      fireEvent.click(screen.getByRole("button", { name: "Добавить ящик" }));
      await until(() => screen.queryByLabelText("Email"));
      unmount();
    }),
  );
});

const TEN_MIB = 10 * 1024 * 1024;

it("feedback attachments", async () => {
  const files = Array.from({ length: 5 }, (_, i) => new File([new Uint8Array(TEN_MIB).fill(i + 1)], `shot${i}.png`, { type: "image/png" }));
  let peak = 0;
  const figure = await profiled("UI_FeedbackAttach", () => measure(
    "UI_FeedbackAttach/5x10MiB",
    3,
    async () => {
      engine().reply("submit_feedback", null);
      const unmount = mount(<FeedbackOverlay />);
      await until(() => screen.queryByTestId("feedback-files"));
      const input = screen.getByTestId("feedback-files") as HTMLInputElement;
      Object.defineProperty(input, "files", { configurable: true, value: files });
      const start = performance.now();
      fireEvent.change(input);
      const shown = (await until(() => document.querySelectorAll(".fb-thumb img").length === 5)) - start;
      peak = Math.max(peak, pssKb() ?? 0);
      unmount();
      return shown;
    },
    1,
  ));
  figure.extra = { peak_pss_kb: peak };
  figures.push(figure);
  record(figures);
});
