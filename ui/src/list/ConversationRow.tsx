import type { KeyboardEvent, MouseEvent } from "react";
import type { ConversationRow as Row, Identity } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Avatar } from "../widgets/Avatar";
import { avatarColor } from "../widgets/avatar";
import { CountPill } from "../widgets/CountPill";
import { Icon } from "../widgets/Icon";
import "./list.css";

export function ConversationRow({
  conversation,
  identity,
  selected,
  focused = false,
  onSelect,
  onContext,
  selectable = false,
  checked = false,
  onToggleCheck,
}: {
  conversation: Row;
  identity: Identity;
  selected: boolean;
  focused?: boolean;
  onSelect: () => void;
  onContext?: (x: number, y: number) => void;
  selectable?: boolean;
  checked?: boolean;
  onToggleCheck?: () => void;
}) {
  const { t } = useLang();
  const { showPreview } = useApp();
  const c = conversation;
  const unread = c.unread > 0;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onSelect();
    }
  };
  const onMore = (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    const box = e.currentTarget.getBoundingClientRect();
    onContext?.(box.left, box.bottom);
  };
  return (
    <div
      className={`conv-row${selected ? " conv-row-selected" : ""}${focused ? " conv-row-focused" : ""}${unread ? " conv-row-unread" : ""}`}
      data-conversation-id={c.id}
      onClick={onSelect}
      onKeyDown={onKey}
      onContextMenu={
        onContext
          ? (e) => {
              e.preventDefault();
              onContext(e.clientX, e.clientY);
            }
          : undefined
      }
    >
      <span className="conv-rail" style={{ background: avatarColor(identity.primaryAddress) }} />
      <span className="conv-avatar">
        <Avatar name={identity.name} address={identity.primaryAddress} size={40} extra={c.participantsExtra} />
        {selectable && (
          <input
            type="checkbox"
            className={`conv-check${checked ? " conv-check-on" : ""}`}
            aria-label="Выбрать письмо"
            checked={checked}
            onClick={(e) => e.stopPropagation()}
            onChange={() => onToggleCheck?.()}
          />
        )}
      </span>
      <span className="conv-lines">
        <span className="conv-line1">
          <span className={`conv-name${unread ? " conv-name-unread" : ""}`}>{identity.name}</span>
          {c.flagged && <Icon name="flag" size={14} title={t("conversationRow.flagged")} />}
          {c.pinned && <Icon name="pin" size={14} title={t("conversationRow.pinned")} />}
          {c.muted && <Icon name="mute" size={14} title={t("conversationRow.muted")} />}
          <span className="conv-time tnum">{c.lastTimeLabel}</span>
        </span>
        <span className="conv-line2">
          <span className="conv-snippet">{showPreview ? c.snippet : ""}</span>
          <CountPill count={c.unread} />
        </span>
      </span>
      {onContext && (
        <button type="button" className="conv-more" aria-label="Действия" tabIndex={-1} onClick={onMore}>
          <Icon name="more" size={16} />
        </button>
      )}
    </div>
  );
}
