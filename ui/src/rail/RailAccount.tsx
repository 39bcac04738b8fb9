// One account's section of the rail: in the full form a heading (state,
// avatar, name, the password warning, "Sync now") over its folder tree; in
// the narrow form a state dot that syncs and the folders as icons.
import { accountDisplayName } from "../bridge/backend";
import type { Account, AccountState } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import { FOLDER_ICON, FolderBranch, folderLabel, folderScope, mutedUse } from "./FolderBranch";
import { RailItem } from "./RailItem";
import { flatten, type FolderNode } from "./tree";

const STATE_TEXT: Record<AccountState, string> = {
  ok: "rail.accountState.ok",
  syncing: "rail.accountState.syncing",
  offline: "rail.accountState.offline",
  attention: "rail.accountState.attention",
};

export interface RailAccountProps {
  account: Account;
  roots: FolderNode[];
  /** The account's folders are shown. */
  open: boolean;
  /** Its sync from the rail runs now. */
  busy: boolean;
  expanded: Set<string>;
  onToggleGroup: (key: string) => void;
  onToggleNode: (key: string) => void;
  onSync: (account: Account) => void;
  onGo: (s: Scope) => void;
  onNavigate?: (() => void) | undefined;
}

function StateDot({ account, busy }: { account: Account; busy: boolean }) {
  const { t } = useLang();
  const stateText = t(STATE_TEXT[account.state] ?? STATE_TEXT.ok);
  return <span className={`state-dot state-${account.state}${busy ? " state-pulse" : ""}`} title={stateText} aria-hidden="true" />;
}

export function MiniRailAccount({ account, roots, open, busy, onSync, onGo }: RailAccountProps) {
  const { t } = useLang();
  const name = accountDisplayName(account);
  const stateText = t(STATE_TEXT[account.state] ?? STATE_TEXT.ok);
  return (
    <section className="rail-account" data-account={account.id}>
      <button
        type="button"
        className="rail-item rail-account-mini"
        title={`${name} — ${stateText}. ${t("rail.syncNow")}`}
        aria-label={t("rail.syncAccountAria", { name })}
        aria-busy={busy || undefined}
        onClick={() => onSync(account)}
      >
        <StateDot account={account} busy={busy} />
      </button>
      {open &&
        flatten(roots)
          .filter((n) => n.folder)
          .map((n) => (
            <div key={n.key}>
              <RailItem
                scope={folderScope(t, account, n.folder!)}
                icon={FOLDER_ICON[n.folder!.specialUse] ?? "dot"}
                label={folderLabel(t, n)}
                count={n.folder!.unread}
                tone={mutedUse(n.folder!.specialUse) ? "muted" : "accent"}
                mini
                onGo={onGo}
              />
            </div>
          ))}
    </section>
  );
}

export function RailAccount({ account, roots, open, busy, expanded, onToggleGroup, onToggleNode, onSync, onGo, onNavigate }: RailAccountProps) {
  const { t } = useLang();
  const app = useApp();
  const name = accountDisplayName(account);
  const { scope } = app;
  return (
    <section className="rail-account" data-account={account.id}>
      <div className="rail-account-heading">
        <button type="button" className="rail-account-toggle" aria-expanded={open} onClick={() => onToggleGroup(account.id)}>
          <Icon name={open ? "chevron-down" : "chevron-right"} size={14} />
          <StateDot account={account} busy={busy} />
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
          onClick={() => onSync(account)}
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
            onToggle={onToggleNode}
            onGo={onGo}
          />
        </ul>
      )}
    </section>
  );
}
