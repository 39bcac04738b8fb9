import { accountDisplayName } from "../bridge/backend";
import type { Account } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Banner } from "../widgets/Banner";
import { Button } from "../widgets/Button";

/** Above the rows: the first account that needs its password, and a failed load with its retry. */
export function ListBanners({ accounts, loadFailed, onRetry }: { accounts: Account[]; loadFailed: boolean; onRetry: () => void }) {
  const { t } = useLang();
  const { openOverlay } = useApp();
  const attention = accounts.find((a) => a.state === "attention");
  return (
    <>
      {attention && (
        <Banner
          tone="warning"
          text={t("conversationList.passwordBanner", { name: accountDisplayName(attention) })}
          actions={
            <Button size="sm" onClick={() => openOverlay({ kind: "settings", accountId: attention.id })}>
              {t("conversationList.signIn")}
            </Button>
          }
        />
      )}
      {loadFailed && <Banner tone="danger" text={t("conversationList.loadFailed")} actions={<Button size="sm" onClick={onRetry}>{t("common.retry")}</Button>} />}
    </>
  );
}
