// "Sync now" from the rail: the account spins until its sync and the rail's
// reload after it are done.
import { useState } from "react";
import { accountDisplayName, backend } from "../bridge/backend";
import type { Account } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";

export const SYNC_TOAST_MS = 3500;

export interface AccountSync {
  /** The accounts whose sync from the rail runs now. */
  syncingIds: Set<string>;
  syncNow(account: Account): Promise<void>;
}

export function useAccountSync(reload: () => Promise<void>): AccountSync {
  const { t } = useLang();
  const toast = useToast();
  const [syncingIds, setSyncingIds] = useState<Set<string>>(new Set());

  const syncNow = async (account: Account) => {
    const name = accountDisplayName(account);
    setSyncingIds((s) => new Set(s).add(account.id));
    toast.show({ text: t("rail.syncingToast", { name }), duration: SYNC_TOAST_MS });
    try {
      await backend.syncAccount(account.id);
      // A reload that fails after the sync worked is no failed sync: it is
      // silent like every reload after the first.
      await reload();
    } catch (e) {
      const base = t("rail.syncFailed", { name });
      toast.show({ text: e instanceof Error && e.message ? `${base}: ${e.message}` : base });
    } finally {
      setSyncingIds((s) => {
        const n = new Set(s);
        n.delete(account.id);
        return n;
      });
    }
  };
  return { syncingIds, syncNow };
}
