import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { accountDisplayName, backend } from "../bridge/backend";
import { useCoreReload } from "../bridge/events";
import type { Account, AccountState, Folder, SidebarCounts } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import type { T } from "../i18n/t";
import { mark } from "../platform/marks";
import { readLocalJson, writeLocal } from "../platform/storage";
import { useApp } from "../shell/AppProvider";
import { samePlace, type Scope } from "../shell/state";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { CountPill } from "../widgets/CountPill";
import { Icon, type IconName } from "../widgets/Icon";
import { Logo } from "../widgets/Logo";
import { Skeleton } from "../widgets/Skeleton";
import { FOLDER_LABEL } from "./folderNames";
import { ancestorKeys, buildFolderTree, flatten, type FolderNode } from "./tree";

export const COLLAPSED_KEY = "ostrakon.rail.collapsed";
export const EXPANDED_KEY = "ostrakon.rail.expandedFolders";
export const SYNC_TOAST_MS = 3500;


const FOLDER_ICON: Record<string, IconName> = {
  inbox: "dot",
  sent: "send",
  drafts: "compose",
  archive: "archive",
  junk: "warning",
  trash: "trash",
};

const STATE_TEXT: Record<AccountState, string> = {
  ok: "rail.accountState.ok",
  syncing: "rail.accountState.syncing",
  offline: "rail.accountState.offline",
  attention: "rail.accountState.attention",
};

const mutedUse = (su: string) => su === "junk" || su === "trash";

export function folderLabel(t: T, node: FolderNode): string {
  const su = node.folder?.specialUse;
  return su && FOLDER_LABEL[su] ? t(FOLDER_LABEL[su]!) : node.segment;
}

export function folderScope(t: T, account: Account, folder: Folder): Scope {
  const su = FOLDER_LABEL[folder.specialUse];
  const accountName = accountDisplayName(account);
  return {
    label: `${accountName} · ${su ? t(su) : folder.name}`,
    accountName,
    kind: "folder",
    accountId: account.id,
    folderId: folder.id,
    specialUse: folder.specialUse,
  };
}

function readSet(key: string): Set<string> {
  const v = readLocalJson(key);
  return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
}

/** `set` with `key` in it switched, also written to local storage under `storageKey`. */
function toggledAndKept(set: Set<string>, key: string, storageKey: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  writeLocal(storageKey, JSON.stringify([...next]));
  return next;
}

interface BranchProps {
  account: Account;
  nodes: FolderNode[];
  depth: number;
  expanded: Set<string>;
  // The folder of this account the current scope is, if any.
  activeId: string | null;
  t: T;
  onToggle: (key: string) => void;
  onGo: (s: Scope) => void;
}

// A level of an account's folder tree. Kept apart (and memoised) so that a
// change elsewhere in the rail does not rebuild hundreds of folder rows, and
// each row does only what it shows: a folder's scope is made when it is
// chosen, a pill's label only when there is a count.
const FolderBranch = memo(function FolderBranch({ account, nodes, depth, expanded, activeId, t, onToggle, onGo }: BranchProps) {
  return nodes.map((node) => {
    const key = `${account.id}:${node.key}`;
    const open = expanded.has(key);
    const hasChildren = node.children.length > 0;
    const label = folderLabel(t, node);
    const folder = node.folder;
    const su = folder?.specialUse ?? "none";
    let item: React.ReactNode;
    if (folder) {
      const active = folder.id === activeId;
      const count = hasChildren && !open ? node.unreadTotal : folder.unread;
      item = (
        <button
          type="button"
          className={active ? "rail-item rail-item-active" : "rail-item"}
          aria-current={active ? "page" : undefined}
          onClick={() => onGo(folderScope(t, account, folder))}
        >
          <Icon name={FOLDER_ICON[su] ?? "dot"} size={18} />
          <span className="rail-label">{label}</span>
          {count > 0 && <CountPill count={count} tone={mutedUse(su) ? "muted" : "accent"} label={t("rail.unreadCount", { count })} />}
        </button>
      );
    } else {
      item = (
        <button type="button" className="rail-item rail-item-group" aria-expanded={open} onClick={() => onToggle(key)}>
          <Icon name="dot" size={18} />
          <span className="rail-label">{label}</span>
          {node.unreadTotal > 0 && <CountPill count={node.unreadTotal} tone="muted" label={t("rail.unreadCount", { count: node.unreadTotal })} />}
        </button>
      );
    }
    return (
      <li key={node.key} className="rail-folder" data-key={node.key}>
        <div className="rail-folder-row" style={{ paddingInlineStart: depth * 12 }}>
          {hasChildren ? (
            <button
              type="button"
              className="rail-expand"
              aria-expanded={open}
              aria-label={t(open ? "rail.collapseFolderAria" : "rail.expandFolderAria", { name: label })}
              onClick={() => onToggle(key)}
            >
              <Icon name={open ? "chevron-down" : "chevron-right"} size={14} />
            </button>
          ) : (
            <span className="rail-expand-blank" />
          )}
          {item}
        </div>
        {hasChildren && open && (
          <ul className="rail-folders">
            <FolderBranch account={account} nodes={node.children} depth={depth + 1} expanded={expanded} activeId={activeId} t={t} onToggle={onToggle} onGo={onGo} />
          </ul>
        )}
      </li>
    );
  });
});

interface Loaded {
  accounts: Account[];
  folders: Record<string, Folder[]>;
  counts: SidebarCounts;
}

export function Rail({ inDrawer = false, onNavigate, onClose }: { inDrawer?: boolean; onNavigate?: () => void; onClose?: () => void }) {
  const { t } = useLang();
  const app = useApp();
  const toast = useToast();
  const mini = !inDrawer && app.railCollapsed;
  const [data, setData] = useState<Loaded>({ accounts: [], folders: {}, counts: { unread: 0, outbox: 0 } });
  const [loaded, setLoaded] = useState(false);
  const [collapsed, setCollapsed] = useState(() => readSet(COLLAPSED_KEY));
  const [expanded, setExpanded] = useState(() => readSet(EXPANDED_KEY));
  const [syncingIds, setSyncingIds] = useState<Set<string>>(new Set());
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const [accounts, counts] = await Promise.all([backend.listAccounts(), backend.sidebarCounts()]);
    const lists = await Promise.all(accounts.map((a) => backend.listFolders(a.id)));
    if (!alive.current) return;
    // The window benchmark times the tree from here to its frame.
    mark("ostrakon:rail-folders");
    setData({ accounts, counts, folders: Object.fromEntries(accounts.map((a, i) => [a.id, lists[i]!])) });
  }, []);

  useEffect(() => {
    load()
      .catch((e: unknown) => {
        if (!alive.current) return;
        toast.show({ text: e instanceof Error ? e.message : t("rail.loadFailed") });
      })
      .finally(() => {
        if (alive.current) setLoaded(true);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first load only; later ones follow the engine's events
  }, []);
  useCoreReload(() => void load().catch(() => {}));

  const trees = useMemo(
    () => Object.fromEntries(data.accounts.map((a) => [a.id, buildFolderTree(data.folders[a.id] ?? [])])),
    [data],
  );

  // A folder chosen elsewhere (search, identity card) shows its ancestors.
  const { scope } = app;
  useEffect(() => {
    if (scope.kind !== "folder" || !scope.accountId || !scope.folderId) return;
    const roots = trees[scope.accountId];
    if (!roots) return;
    const keys = ancestorKeys(roots, scope.folderId);
    if (!keys || keys.length === 0) return;
    setExpanded((old) => {
      const wanted = keys.map((k) => `${scope.accountId}:${k}`);
      if (wanted.every((k) => old.has(k))) return old;
      const next = new Set(old);
      wanted.forEach((k) => next.add(k));
      writeLocal(EXPANDED_KEY, JSON.stringify([...next]));
      return next;
    });
  }, [scope, trees]);

  const toggleGroup = (key: string) => setCollapsed((old) => toggledAndKept(old, key, COLLAPSED_KEY));
  const toggleNode = useCallback((key: string) => setExpanded((old) => toggledAndKept(old, key, EXPANDED_KEY)), []);

  const { setScope } = app;
  const go = useCallback(
    (s: Scope) => {
      setScope(s);
      onNavigate?.();
    },
    [setScope, onNavigate],
  );

  const syncNow = async (account: Account) => {
    const name = accountDisplayName(account);
    setSyncingIds((s) => new Set(s).add(account.id));
    toast.show({ text: t("rail.syncingToast", { name }), duration: SYNC_TOAST_MS });
    try {
      await backend.syncAccount(account.id);
      await load();
    } catch (e) {
      const base = t("rail.syncFailed", { name });
      toast.show({ text: e instanceof Error && e.message ? `${base}: ${e.message}` : base });
    } finally {
      if (alive.current)
        setSyncingIds((s) => {
          const n = new Set(s);
          n.delete(account.id);
          return n;
        });
    }
  };

  const navItem = (opts: { scope: Scope; icon: IconName; label: string; count?: number; tone?: "accent" | "muted"; depth?: number; dot?: boolean }) => {
    const active = samePlace(opts.scope, app.scope);
    const count = opts.count ?? 0;
    return (
      <button
        type="button"
        className={`rail-item${active ? " rail-item-active" : ""}`}
        aria-current={active ? "page" : undefined}
        title={mini ? opts.label : undefined}
        style={opts.depth ? { paddingInlineStart: 8 + opts.depth * 12 } : undefined}
        onClick={() => go(opts.scope)}
      >
        <Icon name={opts.icon} size={18} />
        {!mini && <span className="rail-label">{opts.label}</span>}
        {mini
          ? (opts.dot ?? count > 0) && <span className={`rail-dot dot-${opts.tone === "muted" ? "muted" : "unread"}`} aria-hidden="true" />
          : <CountPill count={count} tone={opts.tone ?? "accent"} label={t("rail.unreadCount", { count })} />}
      </button>
    );
  };

  const allOpen = !collapsed.has("all");
  const allScope: Scope = { label: t("rail.groupAll"), kind: "all" };

  return (
    <nav className={`rail${mini ? " rail-mini" : ""}${inDrawer ? " rail-drawer" : ""}`} aria-label={t("rail.ariaLabel")}>
      <header className="rail-header">
        {inDrawer ? (
          <>
            <Logo size={22} />
            <button type="button" className="rail-close" title={t("common.close")} aria-label={t("rail.closeMenuAria")} onClick={onClose}>
              <Icon name="close" />
            </button>
          </>
        ) : mini ? (
          <button type="button" className="rail-logo-button" title={t("rail.expandMenu")} aria-label={t("rail.expandMenu")} onClick={app.toggleRailCollapsed}>
            <Logo size={24} wordmark={false} />
          </button>
        ) : (
          <>
            <Logo size={22} />
            <button type="button" className="rail-collapse" title={t("rail.collapseMenu")} aria-label={t("rail.collapseMenu")} onClick={app.toggleRailCollapsed}>
              <Icon name="sidebar" />
            </button>
          </>
        )}
      </header>

      <div className="rail-scroll">
        <section className="rail-group">
          {!mini && (
            <button type="button" className="rail-group-heading" aria-expanded={allOpen} onClick={() => toggleGroup("all")}>
              {t("rail.groupAll")}
            </button>
          )}
          {allOpen && (
            <>
              {navItem({ scope: allScope, icon: "chat", label: t("rail.navDialogs"), count: data.counts.unread })}
              {navItem({ scope: { label: t("rail.navFlagged"), kind: "flagged" }, icon: "flag", label: t("rail.navFlagged") })}
              {navItem({ scope: { label: t("rail.navDrafts"), kind: "drafts" }, icon: "compose", label: t("rail.navDrafts") })}
              {navItem({ scope: { label: t("rail.navOutbox"), kind: "outbox" }, icon: "send", label: t("rail.navOutbox"), count: data.counts.outbox, tone: "muted" })}
            </>
          )}
        </section>

        {!loaded && (
          <div className="rail-placeholders" aria-busy="true">
            {[0, 1].map((i) => (
              <div key={i} className="rail-placeholder">
                {mini ? <Skeleton width={8} height={8} round /> : <Skeleton width="60%" />}
              </div>
            ))}
          </div>
        )}

        {data.accounts.map((account) => {
          const name = accountDisplayName(account);
          const open = !collapsed.has(account.id);
          const busy = syncingIds.has(account.id);
          const stateText = t(STATE_TEXT[account.state] ?? STATE_TEXT.ok);
          const dot = <span className={`state-dot state-${account.state}${busy ? " state-pulse" : ""}`} title={stateText} aria-hidden="true" />;
          const roots = trees[account.id] ?? [];
          if (mini) {
            return (
              <section key={account.id} className="rail-account" data-account={account.id}>
                <button
                  type="button"
                  className="rail-item rail-account-mini"
                  title={`${name} — ${stateText}. ${t("rail.syncNow")}`}
                  aria-label={t("rail.syncAccountAria", { name })}
                  aria-busy={busy || undefined}
                  onClick={() => void syncNow(account)}
                >
                  {dot}
                </button>
                {open &&
                  flatten(roots)
                    .filter((n) => n.folder)
                    .map((n) => (
                      <div key={n.key}>
                        {navItem({
                          scope: folderScope(t, account, n.folder!),
                          icon: FOLDER_ICON[n.folder!.specialUse] ?? "dot",
                          label: folderLabel(t, n),
                          count: n.folder!.unread,
                          tone: mutedUse(n.folder!.specialUse) ? "muted" : "accent",
                        })}
                      </div>
                    ))}
              </section>
            );
          }
          return (
            <section key={account.id} className="rail-account" data-account={account.id}>
              <div className="rail-account-heading">
                <button type="button" className="rail-account-toggle" aria-expanded={open} onClick={() => toggleGroup(account.id)}>
                  <Icon name={open ? "chevron-down" : "chevron-right"} size={14} />
                  {dot}
                  <Avatar name={name} address={account.email} image={account.avatarDataUrl} size={24} />
                  <span className="rail-account-name">{name}</span>
                </button>
                {account.state === "attention" && (
                  <button
                    type="button"
                    className="rail-attention"
                    title={t("rail.passwordRequired")}
                    aria-label={t("rail.passwordRequired")}
                    onClick={() => {
                      app.openOverlay({ kind: "settings", accountId: account.id });
                      onNavigate?.();
                    }}
                  >
                    <Icon name="warning" size={16} />
                  </button>
                )}
                <button
                  type="button"
                  className={`rail-sync${busy ? " rail-sync-busy" : ""}`}
                  title={t("rail.syncNow")}
                  aria-label={t("rail.syncAccountAria", { name })}
                  aria-busy={busy || undefined}
                  onClick={() => void syncNow(account)}
                >
                  <Icon name="sync" size={16} />
                </button>
              </div>
              {open && (
                <ul className="rail-folders">
                  <FolderBranch
                    account={account}
                    nodes={roots}
                    depth={0}
                    expanded={expanded}
                    activeId={scope.kind === "folder" && scope.accountId === account.id ? (scope.folderId ?? null) : null}
                    t={t}
                    onToggle={toggleNode}
                    onGo={go}
                  />
                </ul>
              )}
            </section>
          );
        })}
      </div>

      <footer className="rail-footer">
        <button
          type="button"
          className="rail-item"
          title={mini ? t("common.settings") : undefined}
          onClick={() => {
            app.openOverlay({ kind: "settings" });
            onNavigate?.();
          }}
        >
          <Icon name="settings" size={18} />
          {!mini && <span className="rail-label">{t("common.settings")}</span>}
        </button>
      </footer>
    </nav>
  );
}
