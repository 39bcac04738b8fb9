import { Composer } from "../compose/Composer";
import { FeedbackOverlay } from "../feedback/FeedbackOverlay";
import { IdentityCard } from "../identity/IdentityCard";
import { SearchOverlay } from "../search/SearchOverlay";
import { SettingsOverlay } from "../settings/SettingsOverlay";
import { useApp } from "./AppProvider";

export function OverlayRouter() {
  const { overlay } = useApp();
  switch (overlay.kind) {
    case "compose":
      return <Composer overlay={overlay} />;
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
