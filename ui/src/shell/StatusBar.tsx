import { useLang } from "../i18n/LangProvider";
import { Icon } from "../widgets/Icon";
import { useApp } from "./AppProvider";

export type StatusState = "noAccounts" | "offline" | "syncing" | "partial" | "online";

const DOT: Record<StatusState, string> = {
  noAccounts: "muted",
  offline: "muted",
  syncing: "success",
  partial: "warning",
  online: "success",
};

const TEXT: Record<StatusState, string> = {
  noAccounts: "statusBar.noAccounts",
  offline: "statusBar.offline",
  syncing: "statusBar.syncing",
  partial: "statusBar.partial",
  online: "statusBar.online",
};

export function statusState(s: { connStatus: string; syncing: boolean; hasAccounts: boolean | null }): StatusState | null {
  if (s.connStatus === "offline") return "offline";
  if (s.syncing) return "syncing";
  if (s.hasAccounts === null) return null;
  if (s.hasAccounts) return s.connStatus === "partial" ? "partial" : "online";
  return "noAccounts";
}

export function StatusBar() {
  const app = useApp();
  const { t } = useLang();
  const state = statusState(app);
  return (
    <footer className="status-bar">
      <span className="status-state" data-state={state ?? ""}>
        {state && (
          <>
            <span className={`status-dot dot-${DOT[state]}`} aria-hidden="true" />
            <span className="status-text">{t(TEXT[state])}</span>
          </>
        )}
      </span>
      <button type="button" className="status-feedback" title={t("statusBar.feedbackTitle")} onClick={() => app.openOverlay({ kind: "feedback" })}>
        <Icon name="bulb" size={14} />
        <span>{t("statusBar.feedback")}</span>
      </button>
    </footer>
  );
}
