// The privacy section's cache line: its size, read each time the section
// shows, and clearing it behind a confirmation.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { backend } from "../bridge/backend";
import { useLang } from "../i18n/LangProvider";

export interface CacheControl {
  /** Bytes, or null until known (and after a failed read). */
  size: number | null;
  confirming: boolean;
  clearing: boolean;
  setConfirming(on: boolean): void;
  clear(): Promise<void>;
}

export function useCache(open: Readonly<RefObject<boolean>>, shown: boolean, say: (text: string) => void): CacheControl {
  const { t } = useLang();
  const [size, setSize] = useState<number | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);

  const readSize = useCallback(async () => {
    setSize(null);
    try {
      const n = await backend.cacheSize();
      if (open.current) setSize(n);
    } catch {
      /* no size line */
    }
  }, [open]);
  useEffect(() => {
    if (shown) void readSize();
  }, [shown, readSize]);

  const clear = async () => {
    setClearing(true);
    try {
      await backend.clearCache();
      if (!open.current) return;
      setConfirming(false);
      void readSize();
      say(t("settings.privacy.clearCacheDone"));
    } catch {
      if (open.current) say(t("settings.saveFailed"));
    } finally {
      if (open.current) setClearing(false);
    }
  };

  return { size, confirming, clearing, setConfirming, clear };
}
