import { createContext, useContext, useMemo, useReducer, type ReactNode } from "react";
import type { UpdateInfo } from "../bridge/types";
import { INITIAL_SHELL_STATE, shellReducer } from "./appReducer";
import { useAccountCheck, useMailLinks, useSettingsRead, useVaultPulls } from "./startReads";
import { connStatusOf, type ConnStatus, type Overlay, type Scope } from "./state";
import { useDraftReplacements, useEngineEvents } from "./useEngineEvents";
import { useUpdate } from "./useUpdate";

export { PULL_EVERY_MS, PULL_GAP_MS } from "./startReads";
export { ERROR_REPEAT_MS, SYNCING_TAIL_MS } from "./useEngineEvents";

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
  const [state, dispatch] = useReducer(shellReducer, INITIAL_SHELL_STATE);
  const drafts = useDraftReplacements();

  const navigation = useMemo(
    () => ({
      openOverlay: (overlay: Overlay) => dispatch({ type: "overlayOpened", overlay }),
      closeOverlayIfCurrent: (id: number) => dispatch({ type: "overlayClosedIfCurrent", id }),
    }),
    [],
  );

  // Started in this order as the shell mounts, none waiting for another.
  const readSettings = useSettingsRead(dispatch);
  useMailLinks(navigation.openOverlay);
  useVaultPulls(readSettings);
  const updateActions = useUpdate(state.update, dispatch);
  useAccountCheck(dispatch);
  useEngineEvents(dispatch, readSettings, drafts);

  const actions: AppActions = useMemo(
    () => ({
      goMain: () => dispatch({ type: "routeChanged", route: "main" }),
      goOnboarding: () => dispatch({ type: "routeChanged", route: "onboarding" }),
      setScope: (scope) => dispatch({ type: "scopeChosen", scope }),
      selectConversation: (id, messageId) => dispatch({ type: "conversationSelected", id, messageId }),
      backToList: () => dispatch({ type: "backToList" }),
      ...navigation,
      closeOverlay: () => dispatch({ type: "overlayClosed" }),
      toggleRailCollapsed: () => dispatch({ type: "railToggled" }),
      setRailCollapsed: (collapsed) => dispatch({ type: "railCollapsedSet", collapsed }),
      setSendDelaySec: (sendDelaySec) => dispatch({ type: "preferencesSet", preferences: { sendDelaySec } }),
      setBlockRemoteImages: (blockRemoteImages) => dispatch({ type: "preferencesSet", preferences: { blockRemoteImages } }),
      setShowPreview: (showPreview) => dispatch({ type: "preferencesSet", preferences: { showPreview } }),
      setMessageActionLabels: (messageActionLabels) => dispatch({ type: "preferencesSet", preferences: { messageActionLabels } }),
      ...updateActions,
      scheduleDraftReplacement: drafts.schedule,
    }),
    [navigation, updateActions, drafts],
  );

  const { route, scope, selectedConversationId, openAtMessage, shownOverlay, online, syncing, railCollapsed } = state;
  const { sendDelaySec, blockRemoteImages, showPreview, messageActionLabels, mobileView, hasAccounts, update } = state;
  const { overlay, id: overlayId } = shownOverlay;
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
