import type { ReactNode } from "react";
import { Icon, type IconName } from "./Icon";

const ICONS: Record<string, IconName> = { offline: "offline", warning: "warning", danger: "warning" };

export function Banner({ tone, icon, text, actions }: { tone: "offline" | "warning" | "danger"; icon?: IconName; text: ReactNode; actions?: ReactNode }) {
  return (
    <div className={`banner banner-${tone}`} role="status">
      <Icon name={icon ?? ICONS[tone]!} size={18} />
      <span className="banner-text">{text}</span>
      {actions && <span className="banner-actions">{actions}</span>}
    </div>
  );
}
