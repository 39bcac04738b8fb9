// The settings modal: every change applies at once and writes the whole
// record; nothing is rolled back when a write fails.
import { useCallback, useState } from "react";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Icon, type IconName } from "../widgets/Icon";
import { Modal } from "../widgets/Modal";
import { AccountsSection } from "./AccountsSection";
import { ComposeSection } from "./ComposeSection";
import { PrivacySection } from "./PrivacySection";
import { AboutSection, AppearanceSection, NotificationsSection, SyncSection } from "./sections";
import { useAccountEditing, useAccountList } from "./useAccountList";
import { useCache } from "./useCache";
import { useCheckNow } from "./useCheckNow";
import { useOpenFlag } from "./useOpenFlag";
import { useOverlayStart } from "./useOverlayStart";
import { useSettingsCopy } from "./useSettingsCopy";
import { useSignatures } from "./useSignatures";
import "./settings.css";

export { UPDATE_HOST } from "./sections";
export { DEFAULT_SETTINGS } from "./useSettingsCopy";

export type Section = "accounts" | "notifications" | "appearance" | "compose" | "privacy" | "sync" | "about";
export const SECTIONS: [Section, IconName][] = [
  ["accounts", "dot"],
  ["notifications", "warning"],
  ["appearance", "eye"],
  ["compose", "compose"],
  ["privacy", "eye-off"],
  ["sync", "sync"],
  ["about", "dot"],
];

export function SettingsOverlay({ accountId }: { accountId?: string | undefined }) {
  const { t } = useLang();
  const app = useApp();
  const toast = useToast();
  const say = useCallback((text: string) => toast.show({ text }), [toast]);

  const open = useOpenFlag();
  const [section, setSection] = useState<Section>(accountId !== undefined ? "accounts" : "appearance");
  const record = useSettingsCopy(open, say);
  const signatures = useSignatures(open, say);
  const list = useAccountList(open, signatures.adopt);
  const editing = useAccountEditing(accountId);
  const [sigAccount, setSigAccount] = useState<string | null>(null);
  const { encryption, version } = useOverlayStart(open, { loadAccounts: list.load, openRequested: editing.openRequested, loadSettings: record.load });
  const cache = useCache(open, section === "privacy", say);
  const update = useCheckNow(open, say);

  // Signatures typed but not yet saved by leaving the field: closing saves them.
  const close = () => {
    signatures.saveEdited(list.listed);
    app.closeOverlay();
  };

  const body = (): React.ReactNode => {
    switch (section) {
      case "accounts":
        return <AccountsSection list={list} editing={editing} />;
      case "notifications":
        return <NotificationsSection {...record} />;
      case "appearance":
        return <AppearanceSection {...record} />;
      case "compose":
        return (
          <ComposeSection
            {...record}
            accounts={list.accounts}
            chosen={sigAccount}
            signatures={signatures}
            onChoose={setSigAccount}
            onBlur={(id) => void signatures.save(id, list.listed)}
          />
        );
      case "privacy":
        return <PrivacySection {...record} encryption={encryption} cache={cache} />;
      case "sync":
        return <SyncSection {...record} />;
      case "about":
        return <AboutSection {...record} version={version} checking={update.checking} onCheckNow={() => void update.checkNow()} />;
    }
  };

  return (
    <Modal title={t("settings.title")} size="lg" onClose={close}>
      <div className="settings-grid">
        <nav className="settings-nav" aria-label={t("settings.title")}>
          {SECTIONS.map(([key, icon]) => (
            <button key={key} type="button" aria-current={section === key ? "page" : undefined} onClick={() => setSection(key)}>
              <Icon name={icon} size={16} />
              {t(`settings.sections.${key}`)}
            </button>
          ))}
        </nav>
        <div className="settings-content" data-section={section}>
          {body()}
        </div>
      </div>
    </Modal>
  );
}
