import type { ReactNode } from "react";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Icon } from "../widgets/Icon";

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
      <h1 className="list-title">{scope.label}</h1>
      {children && <div className="list-header-actions">{children}</div>}
    </header>
  );
}
