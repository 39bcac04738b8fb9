import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { backend } from "../bridge/backend";
import { subscribeCoreEvents } from "../bridge/events";
import type { CoreEvent, UpdateInfo } from "../bridge/types";
import { subscription } from "../platform/ipc";
import { openUrl } from "../platform/opener";
import { readLocal, writeLocal } from "../platform/storage";
import { parseMailto } from "./mailto";
import { ALL_SCOPE, connStatusOf, type ConnStatus, type Overlay, type Scope } from "./state";
import { useToast } from "./ToastProvider";
import { DISMISSED_KEY, LAST_CHECK_KEY, updateCheckDue } from "./update";

export const SYNCING_TAIL_MS = 2500;
export const ERROR_REPEAT_MS = 6000;
export const PULL_GAP_MS = 60_000;
export const PULL_EVERY_MS = 900_000;

export interface AppState {
  route: "main" | "onboarding";
  scope: Scope;
  selectedConversationId: string | null;
  /**
   * The message of the selected conversation to open at (a search hit's),
   * or null to open at its last message. Each request is a new object, so
   * asking again for the conversation already shown opens it anew.
   */
  openAtMessage: { messageId: string } | null;
  overlay: Overlay;
  /** Names the current overlay request; each openOverlay gives a new one. */
  overlayId: number;
  connStatus: ConnStatus;
  offline: boolean;
  syncing: boolean;
  railCollapsed: boolean;
  sendDelaySec: number;
  blockRemoteImages: boolean;
  showPreview: boolean;
  messageActionLabels: boolean;
  mobileView: "list" | "conversation";
  hasAccounts: boolean | null;
  update: UpdateInfo | null;
}

export interface AppActions {
  goMain(): void;
  goOnboarding(): void;
  setScope(scope: Scope): void;
  /** Selects a conversation, opened at `messageId` when given, else at its last message. */
  selectConversation(id: string | null, messageId?: string): void;
  backToList(): void;
  openOverlay(overlay: Overlay): void;
  closeOverlay(): void;
  /**
   * Closes the overlay only while it is still the request `overlayId` named:
   * work that ends late (a save, a send's undo window) must not close
   * whatever the user opened meanwhile.
   */
  closeOverlayIfCurrent(overlayId: number): void;
  toggleRailCollapsed(): void;
  setRailCollapsed(collapsed: boolean): void;
  setSendDelaySec(n: number): void;
  setBlockRemoteImages(v: boolean): void;
  setShowPreview(v: boolean): void;
  setMessageActionLabels(v: boolean): void;
  dismissUpdateBanner(): void;
  checkUpdateNow(): Promise<UpdateInfo | null>;
  openUpdatePage(): Promise<void>;
  scheduleDraftReplacement(actionId: string, draftMessageId: string): void;
}

const AppContext = createContext<(AppState & AppActions) | null>(null);

export function AppProvider({ children }: { children: ReactNode }) {
  const toast = useToast();
  const [route, setRoute] = useState<AppState["route"]>("main");
  const [scope, setScopeState] = useState<Scope>(ALL_SCOPE);
  const [selectedConversationId, setSelected] = useState<string | null>(null);
  const [openAtMessage, setOpenAtMessage] = useState<AppState["openAtMessage"]>(null);
  const [shownOverlay, setShownOverlay] = useState<{ overlay: Overlay; id: number }>({ overlay: { kind: "none" }, id: 0 });
  const { overlay, id: overlayId } = shownOverlay;
  const [online, setOnline] = useState<Record<string, boolean>>({});
  const [syncing, setSyncing] = useState(false);
  const [railCollapsed, setRailCollapsed] = useState(false);
  const [sendDelaySec, setSendDelaySec] = useState(5);
  const [blockRemoteImages, setBlockRemoteImages] = useState(true);
  const [showPreview, setShowPreview] = useState(true);
  const [messageActionLabels, setMessageActionLabels] = useState(true);
  const [mobileView, setMobileView] = useState<AppState["mobileView"]>("list");
  const [hasAccounts, setHasAccounts] = useState<boolean | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);

  const drafts = useRef(new Map<string, string>());
  const toastRef = useRef(toast);
  toastRef.current = toast;
  const updateRef = useRef(update);
  updateRef.current = update;

  const openOverlay = useCallback((o: Overlay) => setShownOverlay((cur) => ({ overlay: o, id: cur.id + 1 })), []);
  const closeOverlayIfCurrent = useCallback(
    (id: number) => setShownOverlay((cur) => (cur.id === id && cur.overlay.kind !== "none" ? { overlay: { kind: "none" }, id: cur.id + 1 } : cur)),
    [],
  );

  const readSettings = useCallback(async () => {
    try {
      const s = await backend.getSettings();
      setSendDelaySec(s.sendDelaySecs);
      setBlockRemoteImages(s.blockRemoteImages);
      setShowPreview(s.showPreview);
      setMessageActionLabels(s.messageActionLabels);
    } catch {
      /* the previous values stay */
    }
  }, []);

  useEffect(() => {
    let alive = true;
    const cleanups: (() => void)[] = [];

    // (a) settings
    void readSettings();

    // (b) mail links, from the start URLs and the ones opened later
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
    cleanups.push(
      subscription(
        deepLink.then(async (dl) => {
          openMailLinks(await dl.startUrls());
          return dl.onOpenUrls(openMailLinks);
        }),
      ),
    );

    // (c) the settings vault: at start, on focus or visibility after a gap,
    // and on a timer while the page shows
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
    cleanups.push(() => {
      window.removeEventListener("focus", pullAfterGap);
      document.removeEventListener("visibilitychange", onVisibility);
      clearInterval(every);
    });

    // (d) the daily update check
    void (async () => {
      try {
        if (!updateCheckDue(readLocal(LAST_CHECK_KEY), Date.now())) return;
        const s = await backend.getSettings();
        if (!s.checkUpdates) return;
        writeLocal(LAST_CHECK_KEY, String(Date.now()));
        const found = await backend.checkUpdate();
        if (alive && found && found.version !== readLocal(DISMISSED_KEY)) setUpdate(found);
      } catch {
        /* silent */
      }
    })();

    // (e) accounts
    void (async () => {
      try {
        const accounts = await backend.listAccounts();
        if (!alive) return;
        setHasAccounts(accounts.length > 0);
        if (accounts.length === 0) setRoute("onboarding");
      } catch {
        /* route stays main, hasAccounts unknown */
      }
    })();

    // (f) engine events
    let lastProgress = 0;
    let syncTimer: ReturnType<typeof setTimeout> | null = null;
    const shownErrors = new Map<string, number>();
    const onEvent = (e: CoreEvent) => {
      switch (e.type) {
        case "connectionState":
          if (typeof e.accountId === "string" && typeof e.online === "boolean") {
            const id = e.accountId;
            const flag = e.online;
            setOnline((m) => ({ ...m, [id]: flag }));
          }
          break;
        case "settingsChanged":
          void readSettings();
          break;
        case "accountsChanged":
          void backend.listAccounts().then(
            (accounts) => {
              if (!alive) return;
              setHasAccounts(accounts.length > 0);
              // A removed account's last connection state goes with it.
              const ids = new Set(accounts.map((a) => a.id));
              setOnline((m) => {
                const kept = Object.fromEntries(Object.entries(m).filter(([id]) => ids.has(id)));
                return Object.keys(kept).length === Object.keys(m).length ? m : kept;
              });
            },
            () => {},
          );
          break;
        case "syncProgress": {
          lastProgress = Date.now();
          setSyncing(true);
          if (syncTimer) clearTimeout(syncTimer);
          syncTimer = setTimeout(() => {
            syncTimer = null;
            if (alive) setSyncing(Date.now() - lastProgress < SYNCING_TAIL_MS);
          }, SYNCING_TAIL_MS);
          break;
        }
        case "actionApplied": {
          if (typeof e.actionId !== "string") break;
          const draft = drafts.current.get(e.actionId);
          if (draft === undefined) break;
          drafts.current.delete(e.actionId);
          if (e.ok === true) {
            for (const [action, d] of drafts.current) if (d === draft) drafts.current.delete(action);
            backend.delete([draft]).catch(() => {});
          }
          break;
        }
        case "error": {
          if (typeof e.message !== "string" || e.message === "") break;
          const now = Date.now();
          const last = shownErrors.get(e.message);
          if (last !== undefined && now - last < ERROR_REPEAT_MS) break;
          shownErrors.set(e.message, now);
          toastRef.current.show({ text: e.message });
          break;
        }
      }
    };
    cleanups.push(subscribeCoreEvents(onEvent));
    cleanups.push(() => {
      if (syncTimer) clearTimeout(syncTimer);
    });

    return () => {
      alive = false;
      for (const c of cleanups) c();
    };
  }, [readSettings, openOverlay]);

  const actions: AppActions = useMemo(
    () => ({
      goMain: () => setRoute("main"),
      goOnboarding: () => setRoute("onboarding"),
      setScope: (s) => {
        setScopeState(s);
        setSelected(null);
        setOpenAtMessage(null);
        setMobileView("list");
      },
      selectConversation: (id, messageId) => {
        setSelected(id);
        setOpenAtMessage(id !== null && messageId !== undefined ? { messageId } : null);
        setMobileView(id === null ? "list" : "conversation");
      },
      backToList: () => setMobileView("list"),
      openOverlay,
      closeOverlay: () => setShownOverlay((cur) => (cur.overlay.kind === "none" ? cur : { overlay: { kind: "none" }, id: cur.id + 1 })),
      closeOverlayIfCurrent,
      toggleRailCollapsed: () => setRailCollapsed((c) => !c),
      setRailCollapsed,
      setSendDelaySec,
      setBlockRemoteImages,
      setShowPreview,
      setMessageActionLabels,
      dismissUpdateBanner: () => {
        const shown = updateRef.current;
        if (shown) writeLocal(DISMISSED_KEY, shown.version);
        setUpdate(null);
      },
      checkUpdateNow: async () => {
        const found = await backend.checkUpdate();
        writeLocal(LAST_CHECK_KEY, String(Date.now()));
        if (found) {
          writeLocal(DISMISSED_KEY, "");
          setUpdate(found);
        }
        return found;
      },
      openUpdatePage: async () => {
        const shown = updateRef.current;
        if (!shown) return;
        setUpdate(null);
        try {
          await openUrl(shown.url);
        } catch {
          toastRef.current.show({ text: shown.url });
        }
      },
      scheduleDraftReplacement: (actionId, draftId) => {
        drafts.current.set(actionId, draftId);
      },
    }),
    [openOverlay, closeOverlayIfCurrent],
  );

  const connStatus = connStatusOf(online);
  const value = useMemo(
    () => ({
      route,
      scope,
      selectedConversationId,
      openAtMessage,
      overlay,
      overlayId,
      connStatus,
      offline: connStatus === "offline",
      syncing,
      railCollapsed,
      sendDelaySec,
      blockRemoteImages,
      showPreview,
      messageActionLabels,
      mobileView,
      hasAccounts,
      update,
      ...actions,
    }),
    [route, scope, selectedConversationId, openAtMessage, overlay, overlayId, connStatus, syncing, railCollapsed, sendDelaySec, blockRemoteImages, showPreview, messageActionLabels, mobileView, hasAccounts, update, actions],
  );
  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useApp(): AppState & AppActions {
  const v = useContext(AppContext);
  if (!v) throw new Error("useApp must be used within AppProvider");
  return v;
}
