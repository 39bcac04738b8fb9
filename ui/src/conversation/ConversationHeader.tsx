// The conversation's header: the correspondent (opens their card), New
// topic, and the conversation menu with its marks, toggles and moves.
import { backend } from "../bridge/backend";
import type { ConversationRow, Identity, Message } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { moveEntries } from "../list/rows";
import type { Verb } from "../list/useConversationActions";
import { useApp } from "../shell/AppProvider";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import { Menu, type MenuItem } from "../widgets/Menu";

interface HeaderProps {
  conversation: ConversationRow;
  correspondent: Identity;
  lastShown: Message | undefined;
  special: string | undefined;
  onBack?: (() => void) | undefined;
  /** Marks every message read (true) or unread. */
  onMarkAll: (read: boolean) => void;
  onAllowImages: (allow: boolean) => void;
  onMove: (verb: Verb) => void;
  ids: string[];
}

export function BackButton({ onBack }: { onBack?: (() => void) | undefined }) {
  const { t } = useLang();
  if (!onBack) return null;
  return (
    <button type="button" className="conversation-back" aria-label={t("common.back")} onClick={onBack}>
      <Icon name="back" />
    </button>
  );
}

function useConversationMenu(p: HeaderProps): MenuItem[] {
  const { t } = useLang();
  const { conversation, ids } = p;
  const ignore = () => {};
  const moves = moveEntries(p.special);
  const menu: MenuItem[] = [
    {
      label: t(conversation.unread > 0 ? "conversationList.actions.markRead" : "conversationList.actions.markUnread"),
      onSelect: () => p.onMarkAll(conversation.unread > 0),
    },
    { label: t(conversation.flagged ? "conversationList.actions.unflag" : "conversationList.actions.flag"), onSelect: () => void backend.setFlag(ids, !conversation.flagged).catch(ignore) },
    { label: t(conversation.pinned ? "conversationList.actions.unpin" : "conversationList.actions.pin"), onSelect: () => void backend.pin(conversation.id, !conversation.pinned).catch(ignore) },
    { label: t(conversation.allowRemoteImages ? "conversation.blockImagesForSender" : "conversation.allowImagesForSender"), onSelect: () => p.onAllowImages(!conversation.allowRemoteImages) },
  ];
  if (moves.mute) menu.push({ label: t(conversation.muted ? "conversationList.actions.unmute" : "conversationList.actions.mute"), onSelect: () => void backend.muteAndPush(conversation.id, !conversation.muted).catch(ignore) });
  const moveItems: MenuItem[] = [];
  const addMove = (key: string, verb: Verb, danger = false) => moveItems.push({ label: t(key), danger, onSelect: () => p.onMove(verb) });
  if (moves.archive) addMove("common.archive", "archived");
  if (moves.unarchive) addMove("common.unarchive", "unarchived");
  if (moves.notSpam) addMove("common.notSpam", "notSpam");
  if (moves.spam) addMove("common.spam", "spam");
  if (moves.restore) addMove("common.restore", "restored");
  addMove("common.delete", "deleted", true);
  moveItems[0]!.separatorBefore = true;
  return [...menu, ...moveItems];
}

export function ConversationHeader(p: HeaderProps) {
  const { t } = useLang();
  const { openOverlay } = useApp();
  const { conversation, correspondent, lastShown } = p;
  const items = useConversationMenu(p);
  return (
    <header className="conversation-header">
      <BackButton onBack={p.onBack} />
      <button type="button" className="conversation-person" onClick={() => openOverlay({ kind: "identity", identityId: correspondent.id })}>
        <Avatar name={correspondent.name} address={correspondent.primaryAddress} size={32} />
        <span className="conversation-who">
          <span className="conversation-name">{correspondent.name}</span>
          <span className="conversation-address">
            {correspondent.primaryAddress}
            {correspondent.addresses.length > 1 && ` · ${t("conversation.addressCount", { n: correspondent.addresses.length })}`}
          </span>
        </span>
      </button>
      <button
        type="button"
        className="btn btn-secondary btn-sm conversation-new-topic"
        onClick={() => openOverlay({ kind: "compose", mode: "newTopic", conversationId: conversation.id, ...(lastShown ? { messageId: lastShown.id } : {}) })}
      >
        {t("conversation.newTopic")}
      </button>
      <Menu
        align="end"
        items={items}
        trigger={(tp) => (
          <button type="button" className="icon-button" aria-label={t("conversation.menu")} {...tp}>
            <Icon name="more" />
          </button>
        )}
      />
    </header>
  );
}
