import { Composer } from "../compose/Composer";
import { FeedbackOverlay } from "../feedback/FeedbackOverlay";
import { IdentityCard } from "../identity/IdentityCard";
import { SearchOverlay } from "../search/SearchOverlay";
import { SettingsOverlay } from "../settings/SettingsOverlay";
import { useApp } from "./AppProvider";

export function OverlayRouter() {
  const { overlay, overlayId } = useApp();
  switch (overlay.kind) {
    case "compose":
      // Each request is a composer of its own: a mail link or another draft
      // opened over a composer must not inherit the old one's form.
      return <Composer key={overlayId} overlay={overlay} />;
    case "search":
      return <SearchOverlay />;
    case "identity":
      return <IdentityCard identityId={overlay.identityId} />;
    case "settings":
      return <SettingsOverlay accountId={overlay.accountId} />;
    case "feedback":
      return <FeedbackOverlay />;
    default:
      return null;
  }
}
