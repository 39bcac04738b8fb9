import { useRef, type TouchEvent } from "react";
import { backend } from "../bridge/backend";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";

const PULL_PX = 80;

/**
 * A pull down from the top of the list syncs every account, then reloads;
 * one pull at a time for as long as the list lives. Answers the touch
 * handlers for the list's scroller.
 */
export function usePullToRefresh(reload: () => void) {
  const { t } = useLang();
  const toast = useToast();
  const pullStart = useRef<number | null>(null);
  const pulling = useRef(false);
  const pull = async (y: number) => {
    const from = pullStart.current;
    pullStart.current = null;
    if (from === null || y - from <= PULL_PX || pulling.current) return;
    pulling.current = true;
    try {
      const accs = await backend.listAccounts();
      toast.show({ text: t("conversationList.syncing"), duration: 2500 });
      await Promise.allSettled(accs.map((a) => backend.syncAccount(a.id)));
      reload();
    } catch {
      /* nothing to sync */
    } finally {
      pulling.current = false;
    }
  };
  return {
    onTouchStart(e: TouchEvent<HTMLElement>) {
      pullStart.current = e.currentTarget.scrollTop <= 0 ? (e.touches[0]?.clientY ?? null) : null;
    },
    onTouchEnd(e: TouchEvent<HTMLElement>) {
      void pull(e.changedTouches[0]?.clientY ?? 0);
    },
  };
}
