// An account's folder tree as the rail shows it, a level at a time.
import { memo } from "react";
import { accountDisplayName } from "../bridge/backend";
import type { Account, Folder } from "../bridge/types";
import type { T } from "../i18n/t";
import type { Scope } from "../shell/state";
import { CountPill } from "../widgets/CountPill";
import { Icon, type IconName } from "../widgets/Icon";
import { FOLDER_LABEL } from "./folderNames";
import type { FolderNode } from "./tree";

export const FOLDER_ICON: Record<string, IconName> = {
  inbox: "dot",
  sent: "send",
  drafts: "compose",
  archive: "archive",
  junk: "warning",
  trash: "trash",
};

export const mutedUse = (su: string) => su === "junk" || su === "trash";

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

interface RowProps extends Omit<BranchProps, "nodes"> {
  node: FolderNode;
  open: boolean;
  label: string;
  toggleKey: string;
}

// A folder row: a navigation item; or, for a node no folder names, a muted
// item that only opens and closes its children.
function FolderItem({ account, node, open, label, toggleKey, activeId, t, onToggle, onGo }: RowProps) {
  const folder = node.folder;
  const hasChildren = node.children.length > 0;
  if (!folder)
    return (
      <button type="button" className="rail-item rail-item-group" aria-expanded={open} onClick={() => onToggle(toggleKey)}>
        <Icon name="dot" size={18} />
        <span className="rail-label">{label}</span>
        {node.unreadTotal > 0 && <CountPill count={node.unreadTotal} tone="muted" label={t("rail.unreadCount", { count: node.unreadTotal })} />}
      </button>
    );
  const su = folder.specialUse;
  const active = folder.id === activeId;
  const count = hasChildren && !open ? node.unreadTotal : folder.unread;
  return (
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
}

// A level of an account's folder tree. Kept apart (and memoised) so that a
// change elsewhere in the rail does not rebuild hundreds of folder rows, and
// each row does only what it shows: a folder's scope is made when it is
// chosen, a pill's label only when there is a count.
export const FolderBranch = memo(function FolderBranch(props: BranchProps) {
  const { account, nodes, depth, expanded, t, onToggle } = props;
  return nodes.map((node) => {
    const key = `${account.id}:${node.key}`;
    const open = expanded.has(key);
    const hasChildren = node.children.length > 0;
    const label = folderLabel(t, node);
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
          <FolderItem {...props} node={node} open={open} label={label} toggleKey={key} />
        </div>
        {hasChildren && open && (
          <ul className="rail-folders">
            <FolderBranch {...props} nodes={node.children} depth={depth + 1} />
          </ul>
        )}
      </li>
    );
  });
});
