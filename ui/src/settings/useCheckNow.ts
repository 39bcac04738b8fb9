// The about section's "Check now": a newer version closes the overlay so
// that its banner is seen.
import { useState, type RefObject } from "react";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";

export function useCheckNow(open: Readonly<RefObject<boolean>>, say: (text: string) => void): { checking: boolean; checkNow(): Promise<void> } {
  const { t } = useLang();
  const app = useApp();
  const [checking, setChecking] = useState(false);

  const checkNow = async () => {
    setChecking(true);
    try {
      const found = await app.checkUpdateNow();
      if (!open.current) return;
      if (found) app.closeOverlay();
      else say(t("settings.about.upToDate"));
    } catch {
      if (open.current) say(t("settings.about.checkFailed"));
    } finally {
      if (open.current) setChecking(false);
    }
  };
  return { checking, checkNow };
}
