import { LangProvider } from "../i18n/LangProvider";
import { MainLayout } from "../layout/MainLayout";
import { ThemeProvider } from "../layout/ThemeProvider";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { AppProvider, useApp } from "./AppProvider";
import { ToastProvider } from "./ToastProvider";

function Route() {
  const { route } = useApp();
  return route === "main" ? <MainLayout /> : <OnboardingFlow />;
}

export function App() {
  return (
    <LangProvider>
      <ThemeProvider>
        <ToastProvider>
          <AppProvider>
            <Route />
          </AppProvider>
        </ToastProvider>
      </ThemeProvider>
    </LangProvider>
  );
}
