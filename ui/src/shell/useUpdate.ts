// A newer version to announce: the daily check at start, the settings'
// Check now, and the banner's two buttons.
import { useEffect, useMemo, type Dispatch } from "react";
import { backend } from "../bridge/backend";
import type { UpdateInfo } from "../bridge/types";
import { useLatest } from "../hooks/useLatest";
import { openUrl } from "../platform/opener";
import { readLocal, writeLocal } from "../platform/storage";
import type { ShellAction } from "./appReducer";
import type { AppActions } from "./AppProvider";
import { useToast } from "./ToastProvider";
import { DISMISSED_KEY, LAST_CHECK_KEY, updateCheckDue } from "./update";

export type UpdateActions = Pick<AppActions, "dismissUpdateBanner" | "checkUpdateNow" | "openUpdatePage">;

export function useUpdate(update: UpdateInfo | null, dispatch: Dispatch<ShellAction>): UpdateActions {
  const toast = useLatest(useToast());
  const shown = useLatest(update);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        if (!updateCheckDue(readLocal(LAST_CHECK_KEY), Date.now())) return;
        const s = await backend.getSettings();
        if (!s.checkUpdates) return;
        writeLocal(LAST_CHECK_KEY, String(Date.now()));
        const found = await backend.checkUpdate();
        if (alive && found && found.version !== readLocal(DISMISSED_KEY)) dispatch({ type: "updateChanged", update: found });
      } catch {
        /* silent */
      }
    })();
    return () => {
      alive = false;
    };
  }, [dispatch]);

  return useMemo(
    () => ({
      dismissUpdateBanner: () => {
        if (shown.current) writeLocal(DISMISSED_KEY, shown.current.version);
        dispatch({ type: "updateChanged", update: null });
      },
      checkUpdateNow: async () => {
        const found = await backend.checkUpdate();
        writeLocal(LAST_CHECK_KEY, String(Date.now()));
        if (found) {
          writeLocal(DISMISSED_KEY, "");
          dispatch({ type: "updateChanged", update: found });
        }
        return found;
      },
      openUpdatePage: async () => {
        const page = shown.current;
        if (!page) return;
        dispatch({ type: "updateChanged", update: null });
        try {
          await openUrl(page.url);
        } catch {
          toast.current.show({ text: page.url });
        }
      },
    }),
    [dispatch, shown, toast],
  );
}
