// One navigation item of the rail: the "all" group's places, and the
// folders of the narrow form.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { samePlace, type Scope } from "../shell/state";
import { CountPill } from "../widgets/CountPill";
import { Icon, type IconName } from "../widgets/Icon";

export interface RailItemProps {
  scope: Scope;
  icon: IconName;
  label: string;
  count?: number;
  tone?: "accent" | "muted";
  /** The rail's narrow form: the label is the tooltip, a count is a dot. */
  mini: boolean;
  onGo: (s: Scope) => void;
}

export function RailItem({ scope, icon, label, count = 0, tone, mini, onGo }: RailItemProps) {
  const { t } = useLang();
  const active = samePlace(scope, useApp().scope);
  return (
    <button
      type="button"
      className={`rail-item${active ? " rail-item-active" : ""}`}
      aria-current={active ? "page" : undefined}
      title={mini ? label : undefined}
      onClick={() => onGo(scope)}
    >
      <Icon name={icon} size={18} />
      {!mini && <span className="rail-label">{label}</span>}
      {mini
        ? count > 0 && <span className={`rail-dot dot-${tone === "muted" ? "muted" : "unread"}`} aria-hidden="true" />
        : <CountPill count={count} tone={tone ?? "accent"} label={t("rail.unreadCount", { count })} />}
    </button>
  );
}
