// The sidebar: the "all" group, each account with its folder tree, and the
// settings; full, narrow ("mini") or in a drawer.
import { useCallback } from "react";
import type { SidebarCounts } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { useToast } from "../shell/ToastProvider";
import { Icon } from "../widgets/Icon";
import { Logo } from "../widgets/Logo";
import { Skeleton } from "../widgets/Skeleton";
import { MiniRailAccount, RailAccount } from "./RailAccount";
import { RailItem } from "./RailItem";
import { useAccountSync } from "./useAccountSync";
import { useRailData } from "./useRailData";
import { useRailSets } from "./useRailSets";

export { folderLabel, folderScope } from "./FolderBranch";
export { SYNC_TOAST_MS } from "./useAccountSync";
export { COLLAPSED_KEY, EXPANDED_KEY } from "./useRailSets";

interface RailProps {
  inDrawer?: boolean;
  onNavigate?: () => void;
  onClose?: () => void;
}

function RailHeader({ inDrawer, mini, onClose }: { inDrawer: boolean; mini: boolean; onClose: (() => void) | undefined }) {
  const { t } = useLang();
  const { toggleRailCollapsed } = useApp();
  if (inDrawer)
    return (
      <header className="rail-header">
        <Logo size={22} />
        <button type="button" className="rail-close" title={t("common.close")} aria-label={t("rail.closeMenuAria")} onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
    );
  if (mini)
    return (
      <header className="rail-header">
        <button type="button" className="rail-logo-button" title={t("rail.expandMenu")} aria-label={t("rail.expandMenu")} onClick={toggleRailCollapsed}>
          <Logo size={24} wordmark={false} />
        </button>
      </header>
    );
  return (
    <header className="rail-header">
      <Logo size={22} />
      <button type="button" className="rail-collapse" title={t("rail.collapseMenu")} aria-label={t("rail.collapseMenu")} onClick={toggleRailCollapsed}>
        <Icon name="sidebar" />
      </button>
    </header>
  );
}

/** Every account's conversations, flagged, drafts and the outbox. */
function AllGroup({ open, mini, counts, onToggle, onGo }: { open: boolean; mini: boolean; counts: SidebarCounts; onToggle: () => void; onGo: (s: Scope) => void }) {
  const { t } = useLang();
  const item = { mini, onGo };
  return (
    <section className="rail-group">
      {!mini && (
        <button type="button" className="rail-group-heading" aria-expanded={open} onClick={onToggle}>
          {t("rail.groupAll")}
        </button>
      )}
      {open && (
        <>
          <RailItem {...item} scope={{ label: t("rail.groupAll"), kind: "all" }} icon="chat" label={t("rail.navDialogs")} count={counts.unread} />
          <RailItem {...item} scope={{ label: t("rail.navFlagged"), kind: "flagged" }} icon="flag" label={t("rail.navFlagged")} />
          <RailItem {...item} scope={{ label: t("rail.navDrafts"), kind: "drafts" }} icon="compose" label={t("rail.navDrafts")} />
          <RailItem {...item} scope={{ label: t("rail.navOutbox"), kind: "outbox" }} icon="send" label={t("rail.navOutbox")} count={counts.outbox} tone="muted" />
        </>
      )}
    </section>
  );
}

function AccountPlaceholders({ mini }: { mini: boolean }) {
  return (
    <div className="rail-placeholders" aria-busy="true">
      {[0, 1].map((i) => (
        <div key={i} className="rail-placeholder">
          {mini ? <Skeleton width={8} height={8} round /> : <Skeleton width="60%" />}
        </div>
      ))}
    </div>
  );
}

function RailFooter({ mini, onNavigate }: { mini: boolean; onNavigate: (() => void) | undefined }) {
  const { t } = useLang();
  const { openOverlay } = useApp();
  return (
    <footer className="rail-footer">
      <button
        type="button"
        className="rail-item"
        title={mini ? t("common.settings") : undefined}
        onClick={() => {
          openOverlay({ kind: "settings" });
          onNavigate?.();
        }}
      >
        <Icon name="settings" size={18} />
        {!mini && <span className="rail-label">{t("common.settings")}</span>}
      </button>
    </footer>
  );
}

export function Rail({ inDrawer = false, onNavigate, onClose }: RailProps) {
  const { t } = useLang();
  const app = useApp();
  const toast = useToast();
  const mini = !inDrawer && app.railCollapsed;
  const { data, trees, loaded, reload } = useRailData((e) => toast.show({ text: e instanceof Error ? e.message : t("rail.loadFailed") }));
  const { collapsed, expanded, toggleGroup, toggleNode } = useRailSets(app.scope, trees);
  const { syncingIds, syncNow } = useAccountSync(reload);

  const { setScope } = app;
  const go = useCallback(
    (s: Scope) => {
      setScope(s);
      onNavigate?.();
    },
    [setScope, onNavigate],
  );

  return (
    <nav className={`rail${mini ? " rail-mini" : ""}${inDrawer ? " rail-drawer" : ""}`} aria-label={t("rail.ariaLabel")}>
      <RailHeader inDrawer={inDrawer} mini={mini} onClose={onClose} />
      <div className="rail-scroll">
        <AllGroup open={!collapsed.has("all")} mini={mini} counts={data.counts} onToggle={() => toggleGroup("all")} onGo={go} />
        {!loaded && <AccountPlaceholders mini={mini} />}
        {data.accounts.map((account) => {
          const Section = mini ? MiniRailAccount : RailAccount;
          return (
            <Section
              key={account.id}
              account={account}
              roots={trees[account.id] ?? []}
              open={!collapsed.has(account.id)}
              busy={syncingIds.has(account.id)}
              expanded={expanded}
              onToggleGroup={toggleGroup}
              onToggleNode={toggleNode}
              onSync={(a) => void syncNow(a)}
              onGo={go}
              onNavigate={onNavigate}
            />
          );
        })}
      </div>
      <RailFooter mini={mini} onNavigate={onNavigate} />
    </nav>
  );
}
