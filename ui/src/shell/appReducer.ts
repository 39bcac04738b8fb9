// The application state's changes, each a named action: one place says what
// every change does to the state, and one dispatch makes a change whole.
import type { UpdateInfo } from "../bridge/types";
import type { AppState } from "./AppProvider";
import { ALL_SCOPE, type Overlay, type Scope } from "./state";

/** What the provider holds; the connection status and the overlay's fields are derived from it. */
export type ShellState = Omit<AppState, "overlay" | "overlayId" | "connStatus" | "offline"> & {
  shownOverlay: { overlay: Overlay; id: number };
  /** Account id → online, as the engine's connection events last said. */
  online: Record<string, boolean>;
};

/** The settings the shell hands to every screen. */
export type Preferences = Pick<ShellState, "sendDelaySec" | "blockRemoteImages" | "showPreview" | "messageActionLabels">;

export type ShellAction =
  | { type: "routeChanged"; route: ShellState["route"] }
  | { type: "scopeChosen"; scope: Scope }
  | { type: "conversationSelected"; id: string | null; messageId?: string | undefined }
  | { type: "backToList" }
  | { type: "overlayOpened"; overlay: Overlay }
  | { type: "overlayClosed" }
  | { type: "overlayClosedIfCurrent"; id: number }
  | { type: "railToggled" }
  | { type: "railCollapsedSet"; collapsed: boolean }
  | { type: "preferencesSet"; preferences: Partial<Preferences> }
  | { type: "connectionChanged"; accountId: string; online: boolean }
  /** The account check at start: no account routes to the onboarding. */
  | { type: "accountsChecked"; count: number }
  /** The accounts after a change elsewhere: the route stays, a removed account's connection state goes. */
  | { type: "accountsListed"; ids: string[] }
  | { type: "syncingChanged"; syncing: boolean }
  | { type: "updateChanged"; update: UpdateInfo | null };

export const INITIAL_SHELL_STATE: ShellState = {
  route: "main",
  scope: ALL_SCOPE,
  selectedConversationId: null,
  openAtMessage: null,
  shownOverlay: { overlay: { kind: "none" }, id: 0 },
  online: {},
  syncing: false,
  railCollapsed: false,
  sendDelaySec: 5,
  blockRemoteImages: true,
  showPreview: true,
  messageActionLabels: true,
  mobileView: "list",
  hasAccounts: null,
  update: null,
};

// The same state when nothing changes, so that no screen renders for it.
function patched(state: ShellState, patch: Partial<ShellState>): ShellState {
  const same = (Object.keys(patch) as (keyof ShellState)[]).every((k) => Object.is(state[k], patch[k]));
  return same ? state : { ...state, ...patch };
}

const NO_OVERLAY: Overlay = { kind: "none" };

function overlayState(state: ShellState, action: ShellAction): ShellState {
  const cur = state.shownOverlay;
  switch (action.type) {
    case "overlayOpened":
      return { ...state, shownOverlay: { overlay: action.overlay, id: cur.id + 1 } };
    case "overlayClosed":
      return cur.overlay.kind === "none" ? state : { ...state, shownOverlay: { overlay: NO_OVERLAY, id: cur.id + 1 } };
    case "overlayClosedIfCurrent":
      return cur.id === action.id && cur.overlay.kind !== "none" ? { ...state, shownOverlay: { overlay: NO_OVERLAY, id: cur.id + 1 } } : state;
    default:
      return state;
  }
}

function accountsState(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case "connectionChanged":
      return state.online[action.accountId] === action.online ? state : { ...state, online: { ...state.online, [action.accountId]: action.online } };
    case "accountsChecked":
      return patched(state, action.count > 0 ? { hasAccounts: true } : { hasAccounts: false, route: "onboarding" });
    case "accountsListed": {
      const ids = new Set(action.ids);
      const kept = Object.fromEntries(Object.entries(state.online).filter(([id]) => ids.has(id)));
      const online = Object.keys(kept).length === Object.keys(state.online).length ? state.online : kept;
      return patched(state, { hasAccounts: action.ids.length > 0, online });
    }
    default:
      return state;
  }
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case "routeChanged":
      return patched(state, { route: action.route });
    case "scopeChosen":
      return { ...state, scope: action.scope, selectedConversationId: null, openAtMessage: null, mobileView: "list" };
    case "conversationSelected": {
      const { id, messageId } = action;
      // A new object per request: asking again for the conversation shown opens it anew.
      const openAtMessage = id !== null && messageId !== undefined ? { messageId } : null;
      return { ...state, selectedConversationId: id, openAtMessage, mobileView: id === null ? "list" : "conversation" };
    }
    case "backToList":
      return patched(state, { mobileView: "list" });
    case "railToggled":
      return { ...state, railCollapsed: !state.railCollapsed };
    case "railCollapsedSet":
      return patched(state, { railCollapsed: action.collapsed });
    case "preferencesSet":
      return patched(state, action.preferences);
    case "syncingChanged":
      return patched(state, { syncing: action.syncing });
    case "updateChanged":
      return patched(state, { update: action.update });
    case "overlayOpened":
    case "overlayClosed":
    case "overlayClosedIfCurrent":
      return overlayState(state, action);
    case "connectionChanged":
    case "accountsChecked":
    case "accountsListed":
      return accountsState(state, action);
  }
}
