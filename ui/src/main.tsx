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
import { App } from "./shell/App";

async function start() {
  // Screens branch on the platform from their first render.
  await loadPlatformName();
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
