// Stand-in until the onboarding flow lands: its first screen's way in.
import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";
import { Logo } from "../widgets/Logo";

export function OnboardingFlow() {
  const { t } = useLang();
  return (
    <main className="onboarding" data-screen="onboarding">
      <Logo size={40} />
      <p>{t("onboarding.welcome.tagline")}</p>
      <Button variant="primary">{t("onboarding.welcome.addMailbox")}</Button>
    </main>
  );
}
