import "@fontsource-variable/inter";
import "@fontsource-variable/golos-text";
import "@fontsource-variable/jetbrains-mono";
import "./layout/tokens.css";
import "./layout/base.css";
import "./widgets/widgets.css";
import "./layout/layout.css";
import "./rail/rail.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadPlatformName } from "./bridge/backend";
import { watchHostInsets } from "./layout/insets";
import { preloadLook } from "./layout/ThemeProvider";
import { App } from "./shell/App";

// The settings normally answer within a few milliseconds; an engine busy
// at start must not hold the window empty for long.
const LOOK_WAIT_MS = 800;

async function start() {
  // Screens branch on the platform from their first render, and the first
  // render already wears the stored theme.
  await Promise.all([loadPlatformName(), preloadLook(LOOK_WAIT_MS)]);
  watchHostInsets();
  const root = document.getElementById("root");
  if (!root) throw new Error("ostrakon: no #root element");
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  performance.mark("ostrakon:mounted");
}

void start();
