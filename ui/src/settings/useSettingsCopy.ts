// The overlay's copy of the settings record: read from the engine (and the
// look and the app state follow it), and written whole on every change.
import { useCallback, useRef, useState, type RefObject } from "react";
import { backend } from "../bridge/backend";
import type { Settings } from "../bridge/types";
import { useLatest } from "../hooks/useLatest";
import { useLang } from "../i18n/LangProvider";
import { ACCENTS, DENSITIES, READING_SIZES, THEMES, useTheme } from "../layout/ThemeProvider";
import { useApp } from "../shell/AppProvider";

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

export type WriteSetting = <K extends keyof Settings>(field: K, value: Settings[K]) => void;

export interface SettingsCopy {
  copy: Settings;
  /** The stored record has been read: until then the controls are disabled. */
  loaded: boolean;
  /** Reads the stored record; a failure keeps the copy. */
  load(): Promise<void>;
  /** Replaces one field and writes the whole record. */
  write: WriteSetting;
}

export function useSettingsCopy(open: Readonly<RefObject<boolean>>, say: (text: string) => void): SettingsCopy {
  const { t } = useLang();
  const theme = useLatest(useTheme());
  const app = useLatest(useApp());
  const [copy, setCopy] = useState<Settings>(DEFAULT_SETTINGS);
  const copyRef = useRef(copy);
  // Every change writes the whole record: before the stored one is known, a
  // write would put defaults in place of the fields it did not touch.
  const [loaded, setLoaded] = useState(false);
  const loadedRef = useRef(false);

  const load = useCallback(async () => {
    try {
      const s = await backend.getSettings();
      if (!open.current) return;
      copyRef.current = s;
      setCopy(s);
      loadedRef.current = true;
      setLoaded(true);
      const th = theme.current;
      if (oneOf(THEMES, s.theme)) th.setPref(s.theme);
      if (oneOf(DENSITIES, s.density)) th.setDensity(s.density);
      if (oneOf(READING_SIZES, s.readingSize)) th.setReadingSize(s.readingSize);
      if (oneOf(ACCENTS, s.accent)) th.setAccent(s.accent);
      const a = app.current;
      a.setSendDelaySec(s.sendDelaySecs);
      a.setBlockRemoteImages(s.blockRemoteImages);
      a.setShowPreview(s.showPreview);
      a.setMessageActionLabels(s.messageActionLabels);
    } catch {
      /* keep the copy */
    }
  }, [open, theme, app]);

  const write: WriteSetting = (field, value) => {
    if (!loadedRef.current) return;
    const next = { ...copyRef.current, [field]: value };
    copyRef.current = next;
    setCopy(next);
    backend.updateSettingsAndPush(next).catch(() => open.current && say(t("settings.saveFailed")));
  };

  return { copy, loaded, load, write };
}
