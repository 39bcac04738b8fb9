// What the shell reads as it mounts and keeps following while it lives: the
// settings it hands to the screens, whether there is any account, mail
// links, and the settings vault's pulls.
import { useCallback, useEffect, type Dispatch } from "react";
import { backend } from "../bridge/backend";
import { subscription } from "../platform/ipc";
import type { Overlay } from "./state";
import type { ShellAction } from "./appReducer";
import { parseMailto } from "./mailto";

export const PULL_GAP_MS = 60_000;
export const PULL_EVERY_MS = 900_000;

/** Reads the settings at once; answers the read for whoever must read them again. */
export function useSettingsRead(dispatch: Dispatch<ShellAction>): () => Promise<void> {
  const readSettings = useCallback(async () => {
    try {
      const s = await backend.getSettings();
      dispatch({
        type: "preferencesSet",
        preferences: { sendDelaySec: s.sendDelaySecs, blockRemoteImages: s.blockRemoteImages, showPreview: s.showPreview, messageActionLabels: s.messageActionLabels },
      });
    } catch {
      /* the previous values stay */
    }
  }, [dispatch]);
  useEffect(() => {
    void readSettings();
  }, [readSettings]);
  return readSettings;
}

/** Mail links, from the start URLs and the ones opened later: the first of a batch opens a composer. */
export function useMailLinks(openOverlay: (o: Overlay) => void): void {
  useEffect(() => {
    let alive = true;
    const openMailLinks = (urls: string[]) => {
      for (const url of urls) {
        const prefill = parseMailto(url);
        if (prefill) {
          if (alive) openOverlay({ kind: "compose", mode: "new", prefill });
          return;
        }
      }
    };
    const deepLink = import("../platform/deep-link");
    const stop = subscription(
      deepLink.then(async (dl) => {
        openMailLinks(await dl.startUrls());
        return dl.onOpenUrls(openMailLinks);
      }),
    );
    return () => {
      alive = false;
      stop();
    };
  }, [openOverlay]);
}

/**
 * The settings vault: pulled at start, on focus or visibility after a gap,
 * and on a timer while the page shows; settings it brought are read again.
 */
export function useVaultPulls(readSettings: () => Promise<void>): void {
  useEffect(() => {
    let alive = true;
    let lastPull = 0;
    const pull = async () => {
      lastPull = Date.now();
      try {
        const r = await backend.syncPull();
        if (alive && r && r.appliedRemote) await readSettings();
      } catch {
        /* a pull that fails waits for the next one */
      }
    };
    const pullAfterGap = () => {
      if (Date.now() - lastPull >= PULL_GAP_MS) void pull();
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") pullAfterGap();
    };
    void pull();
    window.addEventListener("focus", pullAfterGap);
    document.addEventListener("visibilitychange", onVisibility);
    const every = setInterval(() => {
      if (document.visibilityState === "visible") void pull();
    }, PULL_EVERY_MS);
    return () => {
      alive = false;
      window.removeEventListener("focus", pullAfterGap);
      document.removeEventListener("visibilitychange", onVisibility);
      clearInterval(every);
    };
  }, [readSettings]);
}

/** Whether any account exists; none at start routes to the onboarding. */
export function useAccountCheck(dispatch: Dispatch<ShellAction>): void {
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const accounts = await backend.listAccounts();
        if (alive) dispatch({ type: "accountsChecked", count: accounts.length });
      } catch {
        /* route stays main, hasAccounts unknown */
      }
    })();
    return () => {
      alive = false;
    };
  }, [dispatch]);
}
