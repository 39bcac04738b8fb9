// What the overlay reads as it opens, one after another: the accounts (and
// the one it was opened for), whether encryption is offered, the version,
// then the settings record; and what it reads again on the engine's events
// while it stays open.
import { useEffect, useState, type RefObject } from "react";
import { backend } from "../bridge/backend";
import { onSettingsChanged, subscribeCoreEvents } from "../bridge/events";
import type { Account } from "../bridge/types";

export interface OverlayStartLoads {
  loadAccounts(): Promise<Account[] | null>;
  openRequested(list: Account[] | null): void;
  loadSettings(): Promise<void>;
}

export interface OverlayFacts {
  encryption: boolean;
  /** The application's version, or null until known (and after a failure). */
  version: string | null;
}

export function useOverlayStart(open: Readonly<RefObject<boolean>>, loads: OverlayStartLoads): OverlayFacts {
  const [encryption, setEncryption] = useState(false);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    const { loadAccounts, openRequested, loadSettings } = loads;
    const stopSettings = onSettingsChanged(() => void loadSettings());
    // An account removed or added elsewhere (or its state changed) while the
    // overlay is open: the signature editor follows the new list.
    const stopAccounts = subscribeCoreEvents((e) => {
      if (e.type === "accountsChanged") void loadAccounts();
    });
    void (async () => {
      const list = await loadAccounts();
      if (!open.current) return;
      openRequested(list);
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once as the overlay opens, with the account to open first as it was asked then
  }, []);

  return { encryption, version };
}
