// Renders the interface (or a part of it) inside its providers against a
// fresh fake engine with the answers a quiet start needs.
import { act, render, type RenderResult } from "@testing-library/react";
import type { ReactNode } from "react";
import settings from "./fixtures/settings.json";
import { resetBackendState } from "../src/bridge/backend";
import type { AccountWire } from "../src/bridge/wire";
import { LangProvider } from "../src/i18n/LangProvider";
import { ThemeProvider } from "../src/layout/ThemeProvider";
import { AppProvider } from "../src/shell/AppProvider";
import { ToastProvider } from "../src/shell/ToastProvider";
import { FakeEngine, installFakeEngine } from "./fake-engine";

export const SETTINGS = settings;

export function wireAccount(id: string, over: Record<string, unknown> = {}): AccountWire {
  return {
    id,
    email: `${id}@example.com`,
    display_name: `Ящик ${id}`,
    imap_host: "127.0.0.1",
    imap_port: 993,
    imap_security: "tls",
    smtp_host: "127.0.0.1",
    smtp_port: 465,
    smtp_security: "tls",
    login: null,
    capabilities: [],
    self_aliases: [],
    state: "ok",
    signature: null,
    pinned_cert_sha256: null,
    avatar_data_url: null,
    label: null,
    ...over,
  };
}

export function wireFolder(accountId: string, id: string, name: string, special = "none", unread = 0) {
  return { id, account_id: accountId, name, special_use: special, unread, total: unread };
}

export function quietEngine(): FakeEngine {
  resetBackendState();
  return installFakeEngine()
    .reply("get_settings", settings)
    .reply("list_accounts", [wireAccount("a1")])
    .reply("sidebar_counts", { unread: 0, outbox: 0 })
    .reply("list_folders", [])
    .reply("sync_pull", { version: 1, pushed: false, appliedRemote: false, skippedReason: null })
    .reply("check_update", null)
    .reply("plugin:deep-link|get_current", null)
    .reply("list_conversations", []);
}

export function Providers({ children }: { children: ReactNode }) {
  return (
    <LangProvider>
      <ThemeProvider>
        <ToastProvider>
          <AppProvider>{children}</AppProvider>
        </ToastProvider>
      </ThemeProvider>
    </LangProvider>
  );
}

/** Lets replies, event batches and effects run (real or fake timers). */
export async function flush(ms = 0): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    if (ms > 0) await new Promise((r) => setTimeout(r, ms));
  });
}

export function renderWithProviders(ui: ReactNode): RenderResult {
  return render(<Providers>{ui}</Providers>);
}

export function setWindowWidth(width: number): void {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  window.dispatchEvent(new Event("resize"));
}
