import { useEffect } from "react";
import { LangProvider } from "../i18n/LangProvider";
import { MainLayout } from "../layout/MainLayout";
import { ThemeProvider } from "../layout/ThemeProvider";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { markNextFrame } from "../platform/marks";
import { AppProvider, useApp } from "./AppProvider";
import { ToastProvider } from "./ToastProvider";

function Route() {
  const { route } = useApp();
  // The first frame of the shell (rail, list column and status bar, or the
  // onboarding), for the start-up figure.
  useEffect(() => markNextFrame("ostrakon:shell"), []);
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
