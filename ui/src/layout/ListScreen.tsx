import { ConversationList } from "../list/ConversationList";
import { DraftsScreen } from "../list/DraftsScreen";
import { OutboxScreen } from "../list/OutboxScreen";
import type { ScopeKind } from "../shell/state";

export function ListScreen({ kind, onMenu }: { kind: ScopeKind; onMenu?: (() => void) | undefined }) {
  if (kind === "outbox") return <OutboxScreen onMenu={onMenu} />;
  if (kind === "drafts") return <DraftsScreen onMenu={onMenu} />;
  return <ConversationList onMenu={onMenu} />;
}
