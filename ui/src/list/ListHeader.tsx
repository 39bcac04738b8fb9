import type { ReactNode } from "react";
import { useLang } from "../i18n/LangProvider";
import type { T } from "../i18n/t";
import { FOLDER_LABEL } from "../rail/folderNames";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { Icon } from "../widgets/Icon";

// The places of their own are named in the current language each time: the
// label a scope was chosen with is in the language of that moment. A folder
// the interface names itself is named anew too. The all-accounts scope keeps
// its label: its starting name "Все" is one of the texts that stay Russian.
const TITLE_KEYS: Partial<Record<Scope["kind"], string>> = {
  flagged: "rail.navFlagged",
  drafts: "rail.navDrafts",
  outbox: "rail.navOutbox",
};

export function scopeTitle(scope: Scope, t: T): string {
  const key = TITLE_KEYS[scope.kind];
  if (key) return t(key);
  const folderKey = scope.kind === "folder" && scope.specialUse ? FOLDER_LABEL[scope.specialUse] : undefined;
  if (folderKey && scope.accountName !== undefined) return `${scope.accountName} · ${t(folderKey)}`;
  return scope.label;
}

// The list column's title row; the drawer's menu button on narrow layouts.
export function ListHeader({ onMenu, children }: { onMenu?: (() => void) | undefined; children?: ReactNode }) {
  const { t } = useLang();
  const { scope } = useApp();
  return (
    <header className="list-header">
      {onMenu && (
        <button type="button" className="list-menu" aria-label={t("conversationList.menuAria")} onClick={onMenu}>
          <Icon name="menu" />
        </button>
      )}
      <h1 className="list-title">{scopeTitle(scope, t)}</h1>
      {children && <div className="list-header-actions">{children}</div>}
    </header>
  );
}
