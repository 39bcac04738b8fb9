import { useLang } from "../i18n/LangProvider";
import { Banner } from "../widgets/Banner";
import { Button } from "../widgets/Button";
import { useApp } from "./AppProvider";

export const OFFLINE_TEXT = "Нет соединения. Показаны сохранённые письма. Действия применятся позже.";

export function Banners() {
  const app = useApp();
  const { t } = useLang();
  return (
    <>
      {app.offline && <Banner tone="offline" icon="offline" text={OFFLINE_TEXT} />}
      {app.update && (
        <Banner
          tone="warning"
          icon="download"
          text={t("update.available", { version: app.update.version })}
          actions={
            <>
              <Button variant="tertiary" size="sm" onClick={() => void app.openUpdatePage()}>{t("update.open")}</Button>
              <Button variant="tertiary" size="sm" onClick={app.dismissUpdateBanner}>{t("update.later")}</Button>
            </>
          }
        />
      )}
    </>
  );
}
