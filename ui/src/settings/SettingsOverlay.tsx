// The settings modal: every change applies at once and writes the whole
// record; nothing is rolled back when a write fails.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { accountDisplayName, backend, platformName } from "../bridge/backend";
import { onSettingsChanged, subscribeCoreEvents } from "../bridge/events";
import type { Account, Settings } from "../bridge/types";
import { AccountEditor } from "../account/AccountEditor";
import { SyncAccountPanel } from "../cloud/SyncAccountPanel";
import { useLang } from "../i18n/LangProvider";
import { ACCENTS, DENSITIES, READING_SIZES, THEMES, useTheme } from "../layout/ThemeProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Icon, type IconName } from "../widgets/Icon";
import { Logo } from "../widgets/Logo";
import { Modal } from "../widgets/Modal";
import { Segmented } from "../widgets/Segmented";
import { AppearanceControls, NumberChoice, SEND_DELAYS, SettingRow, SYNC_INTERVALS, SYNC_MONTHS, ToggleRow } from "./controls";
import { formatByteSize } from "./format";
import "./settings.css";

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

/** The host the update check asks; named in the about section's hint. */
export const UPDATE_HOST = __UPDATE_HOST__;

export const DEFAULT_SETTINGS: Settings = {
  notificationsEnabled: true,
  notifyAccounts: [],
  sound: true,
  blockRemoteImages: true,
  syncMonths: 1,
  syncIntervalMin: 5,
  sendDelaySecs: 5,
  theme: "system",
  density: "cozy",
  readingSize: "m",
  accent: "indigo",
  showPreview: true,
  messageActionLabels: true,
  encryptLocalDb: false,
  checkUpdates: true,
  mutedAddresses: [],
};

const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === "string" && (list as readonly string[]).includes(v);

export function SettingsOverlay({ accountId }: { accountId?: string | undefined }) {
  const { t, lang, setLang } = useLang();
  const app = useApp();
  const theme = useTheme();
  const toast = useToast();
  const say = useCallback((text: string) => toast.show({ text }), [toast]);

  const [section, setSection] = useState<Section>(accountId !== undefined ? "accounts" : "appearance");
  const [copy, setCopy] = useState<Settings>(DEFAULT_SETTINGS);
  const copyRef = useRef(copy);
  // Every change writes the whole record: before the stored one is known, a
  // write would put defaults in place of the fields it did not touch.
  const [loaded, setLoaded] = useState(false);
  const loadedRef = useRef(false);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [editing, setEditing] = useState<Account | null>(null);
  const [focusPassword, setFocusPassword] = useState(false);
  const [requested, setRequested] = useState<"idle" | "pending" | "resolved">(accountId !== undefined ? "pending" : "idle");
  const [encryption, setEncryption] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [cacheSize, setCacheSize] = useState<number | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [signatures, setSignatures] = useState<Record<string, string>>({});
  const [sigAccount, setSigAccount] = useState<string | null>(null);

  // Answers that arrive after the overlay closed are dropped. A layout
  // effect, so the flag is down before the closing overlay leaves the page:
  // a browser that blurs the focused signature on removal must not write.
  const open = useRef(true);
  useLayoutEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const themeRef = useRef(theme);
  themeRef.current = theme;
  const appRef = useRef(app);
  appRef.current = app;

  const loadSettings = useCallback(async () => {
    try {
      const s = await backend.getSettings();
      if (!open.current) return;
      copyRef.current = s;
      setCopy(s);
      loadedRef.current = true;
      setLoaded(true);
      const th = themeRef.current;
      if (oneOf(THEMES, s.theme)) th.setPref(s.theme);
      if (oneOf(DENSITIES, s.density)) th.setDensity(s.density);
      if (oneOf(READING_SIZES, s.readingSize)) th.setReadingSize(s.readingSize);
      if (oneOf(ACCENTS, s.accent)) th.setAccent(s.accent);
      const a = appRef.current;
      a.setSendDelaySec(s.sendDelaySecs);
      a.setBlockRemoteImages(s.blockRemoteImages);
      a.setShowPreview(s.showPreview);
      a.setMessageActionLabels(s.messageActionLabels);
    } catch {
      /* keep the copy */
    }
  }, []);

  // The list as last read, for the writes that must not reach an account
  // removed meanwhile.
  const accountsRef = useRef<Account[]>([]);
  const loadAccounts = useCallback(async (): Promise<Account[] | null> => {
    try {
      const list = await backend.listAccounts();
      if (!open.current) return null;
      accountsRef.current = list;
      setAccounts(list);
      setSignatures((held) => {
        const next = { ...held };
        for (const a of list) if (!(a.id in next)) next[a.id] = a.signature ?? "";
        return next;
      });
      return list;
    } catch {
      return null;
    }
  }, []);

  useEffect(() => {
    const stopSettings = onSettingsChanged(() => void loadSettings());
    // An account removed or added elsewhere (or its state changed) while the
    // overlay is open: the signature editor follows the new list.
    const stopAccounts = subscribeCoreEvents((e) => {
      if (e.type === "accountsChanged") void loadAccounts();
    });
    void (async () => {
      const list = await loadAccounts();
      if (!open.current) return;
      if (accountId !== undefined) {
        const found = list?.find((a) => a.id === accountId);
        if (found) {
          setEditing(found);
          setFocusPassword(true);
        }
        setRequested("resolved");
      }
      try {
        const supported = await backend.encryptionSupported();
        if (open.current) setEncryption(supported === true);
      } catch {
        /* stays disabled */
      }
      if (!open.current) return;
      try {
        const v = await backend.appVersion();
        if (open.current) setVersion(v);
      } catch {
        /* no version line */
      }
      if (!open.current) return;
      await loadSettings();
    })();
    return () => {
      stopSettings();
      stopAccounts();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once as the overlay opens; the account to open first is read then
  }, []);

  const write = <K extends keyof Settings>(field: K, value: Settings[K]) => {
    if (!loadedRef.current) return;
    const next = { ...copyRef.current, [field]: value };
    copyRef.current = next;
    setCopy(next);
    backend.updateSettingsAndPush(next).catch(() => open.current && say(t("settings.saveFailed")));
  };

  const readCache = useCallback(async () => {
    setCacheSize(null);
    try {
      const n = await backend.cacheSize();
      if (open.current) setCacheSize(n);
    } catch {
      /* no size line */
    }
  }, []);
  useEffect(() => {
    if (section === "privacy") void readCache();
  }, [section, readCache]);

  const clearCache = async () => {
    setClearing(true);
    try {
      await backend.clearCache();
      if (!open.current) return;
      setConfirmClear(false);
      void readCache();
      say(t("settings.privacy.clearCacheDone"));
    } catch {
      if (open.current) say(t("settings.saveFailed"));
    } finally {
      if (open.current) setClearing(false);
    }
  };

  const checkNow = async () => {
    setChecking(true);
    try {
      const found = await app.checkUpdateNow();
      if (!open.current) return;
      if (found) app.closeOverlay();
      else say(t("settings.about.upToDate"));
    } catch {
      if (open.current) say(t("settings.about.checkFailed"));
    } finally {
      if (open.current) setChecking(false);
    }
  };

  // Signatures typed but not yet saved by leaving the field: closing saves them.
  const editedSignatures = useRef(new Set<string>());
  const close = () => {
    for (const id of [...editedSignatures.current]) void saveSignature(id);
    app.closeOverlay();
  };
  const shownSig = accounts.find((a) => a.id === sigAccount) ?? accounts[0];
  const saveSignature = async (id: string) => {
    // Never for an account that is gone, nor once the overlay has closed.
    if (!open.current || !accountsRef.current.some((a) => a.id === id)) return;
    editedSignatures.current.delete(id);
    try {
      await backend.setSignature(id, signatures[id] ?? "");
    } catch {
      if (open.current) say(t("settings.compose.signatureSaveFailed"));
    }
  };

  const g = (k: string) => t(k);
  const opts = (list: [number, string][]): [number, string][] => list.map(([n, k]) => [n, g(k)]);

  const body = (): React.ReactNode => {
    switch (section) {
      case "accounts":
        if (requested === "pending") return null;
        if (editing)
          return (
            <AccountEditor
              key={editing.id}
              account={editing}
              focusPassword={focusPassword}
              onBack={() => setEditing(null)}
              onSaved={() => void loadAccounts()}
              onDeleted={() => {
                setEditing(null);
                void loadAccounts();
              }}
              onAccountUpdated={(a) => {
                setEditing(a);
                accountsRef.current = accountsRef.current.map((x) => (x.id === a.id ? a : x));
                setAccounts(accountsRef.current);
              }}
            />
          );
        return (
          <>
            <div className="account-list">
              {accounts.map((a) => (
                <div key={a.id} className="account-row">
                  <div style={{ flex: 1 }}>
                    <div>{accountDisplayName(a)}</div>
                    <div className="mono">{a.email}</div>
                  </div>
                  <Button
                    size="sm"
                    onClick={() => {
                      setFocusPassword(false);
                      setEditing(a);
                    }}
                  >
                    {t("settings.account.edit")}
                  </Button>
                </div>
              ))}
            </div>
            <Button
              variant="primary"
              icon="plus"
              onClick={() => {
                app.closeOverlay();
                app.goOnboarding();
              }}
            >
              {t("settings.account.addMailbox")}
            </Button>
          </>
        );
      case "notifications":
        return (
          <>
<fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}>
              <ToggleRow label={t("settings.notifications.newMail")} value={copy.notificationsEnabled} onChange={(v) => write("notificationsEnabled", v)} />
              <ToggleRow label={t("settings.notifications.sound")} value={copy.sound} onChange={(v) => write("sound", v)} />
              <ToggleRow label={t("settings.notifications.previewText")} value={copy.showPreview} onChange={(v) => { app.setShowPreview(v); write("showPreview", v); }} />
            </fieldset>
          </>
        );
      case "appearance":
        return (
          <>
            <SettingRow label={t("settings.language.label")}>
              <Segmented label={t("settings.language.label")} value={lang} options={[{ value: "ru", label: t("settings.language.ru") }, { value: "en", label: t("settings.language.en") }]} onChange={setLang} />
            </SettingRow>
<fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}>
              <AppearanceControls write={(field, value) => write(field, value)} />
              <ToggleRow
                label={t("settings.appearance.messageActionLabels")}
                hint={t("settings.appearance.messageActionLabelsHint")}
                value={copy.messageActionLabels}
                onChange={(v) => { app.setMessageActionLabels(v); write("messageActionLabels", v); }}
              />
            </fieldset>
          </>
        );
      case "compose":
        return (
          <>
            {shownSig && (
              <SettingRow label={t("settings.compose.signature")} hint={t("settings.compose.signatureHint")}>
                {accounts.length >= 2 && (
                  <select aria-label={t("settings.compose.signatureAccountAria")} value={shownSig.id} onChange={(e) => setSigAccount(e.target.value)}>
                    {accounts.map((a) => (
                      <option key={a.id} value={a.id}>{accountDisplayName(a)}</option>
                    ))}
                  </select>
                )}
                <textarea
                  key={shownSig.id}
                  className="reading"
                  rows={3}
                  aria-label={t("settings.compose.signature")}
                  value={signatures[shownSig.id] ?? ""}
                  onChange={(e) => {
                    editedSignatures.current.add(shownSig.id);
                    setSignatures((m) => ({ ...m, [shownSig.id]: e.target.value }));
                  }}
                  onBlur={() => void saveSignature(shownSig.id)}
                />
              </SettingRow>
            )}
            <SettingRow label={t("settings.compose.sendDelay")}>
<fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}><NumberChoice label={t("settings.compose.sendDelay")} value={app.sendDelaySec} options={opts(SEND_DELAYS)} onChange={(n) => { app.setSendDelaySec(n); write("sendDelaySecs", n); }} /></fieldset>
            </SettingRow>
          </>
        );
      case "privacy":
        return (
          <>
<fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}>
            <ToggleRow label={t("settings.privacy.blockRemoteImages")} value={copy.blockRemoteImages} onChange={(v) => { app.setBlockRemoteImages(v); write("blockRemoteImages", v); }} />
            <ToggleRow
              label={t("settings.privacy.encryptDb")}
              disabled={!encryption}
              hint={t(encryption ? "settings.privacy.encryptDbHintSupported" : "settings.privacy.encryptDbHintUnsupported")}
              value={copy.encryptLocalDb}
              onChange={(v) => write("encryptLocalDb", v)}
            />
            </fieldset>
            <SettingRow label={t("settings.privacy.cache")}>
              {cacheSize !== null && (
                <div className="cache-line">{cacheSize > 0 ? t("settings.privacy.cacheSize", { size: formatByteSize(cacheSize, t, lang) }) : t("settings.privacy.cacheSizeEmpty")}</div>
              )}
              {confirmClear ? (
                <div className="confirm-row">
                  <span>{t("settings.privacy.clearCacheConfirm")}</span>
                  <Button disabled={clearing} onClick={() => setConfirmClear(false)}>{t("common.cancel")}</Button>
                  <Button variant="primary" loading={clearing} onClick={() => void clearCache()}>{t("settings.privacy.clearCache")}</Button>
                </div>
              ) : (
                <div><Button onClick={() => setConfirmClear(true)}>{t("settings.privacy.clearCache")}</Button></div>
              )}
            </SettingRow>
          </>
        );
      case "sync":
        return (
          <>
            <SyncAccountPanel />
<fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}>
            <SettingRow label={t("settings.sync.interval")}>
              <NumberChoice label={t("settings.sync.interval")} value={copy.syncIntervalMin} options={opts(SYNC_INTERVALS)} onChange={(n) => write("syncIntervalMin", n)} />
            </SettingRow>
            <SettingRow label={t("settings.sync.offlineBodies")} hint={t("settings.sync.offlineBodiesHint")}>
              <NumberChoice label={t("settings.sync.offlineBodies")} value={copy.syncMonths} options={opts(SYNC_MONTHS)} onChange={(n) => write("syncMonths", n)} />
            </SettingRow>
            </fieldset>
          </>
        );
      case "about":
        return (
          <>
            <Logo size={32} />
            {version !== null && <div>{t("settings.about.version", { version })}</div>}
            <div className="settings-hint">{t("settings.about.tagline")}</div>
            {platformName() !== "ios" && (
              <>
<fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}><ToggleRow label={t("settings.about.checkUpdates")} hint={t("settings.about.checkUpdatesHint", { host: UPDATE_HOST })} value={copy.checkUpdates} onChange={(v) => write("checkUpdates", v)} /></fieldset>
                <div>
                  <Button disabled={checking} onClick={() => void checkNow()}>{checking ? t("settings.about.checking") : t("settings.about.checkNow")}</Button>
                </div>
              </>
            )}
          </>
        );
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
        <div className="settings-content" data-section={section}>{body()}</div>
      </div>
    </Modal>
  );
}
