import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Button } from "../widgets/Button";
import { RowSkeleton } from "../widgets/Skeleton";
import type { ListView } from "./rows";

/** What the list shows instead of rows: loading, the empty states, the load error. */
export function ListPlaceholder({ view }: { view: ListView }) {
  const { t } = useLang();
  const { hasAccounts, goOnboarding, openOverlay } = useApp();
  switch (view) {
    case "loading":
      return (
        <div className="list-loading" role="status">
          <p className="list-loading-line"><span className="pulse-dot" /> {t("conversationList.loadingMail")}</p>
          {Array.from({ length: 6 }, (_, i) => <RowSkeleton key={i} />)}
        </div>
      );
    case "empty-inbox":
      return (
        <div className="list-empty">
          {hasAccounts === false ? (
            <>
              <p>{t("conversationList.emptyNoAccounts")}</p>
              <Button variant="primary" onClick={goOnboarding}>{t("conversationList.addMailbox")}</Button>
            </>
          ) : (
            <>
              <p>{t("conversationList.emptyTitle")}</p>
              <Button variant="primary" onClick={() => openOverlay({ kind: "compose", mode: "new" })}>{t("conversationList.writeFirst")}</Button>
            </>
          )}
        </div>
      );
    case "empty-filtered":
      return <p className="list-empty">{t("conversationList.emptyFiltered")}</p>;
    case "error":
      return <p className="list-empty">{t("conversationList.loadErrorHint")}</p>;
    case "list":
      return null;
  }
}
