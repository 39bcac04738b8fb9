import { useState } from "react";
import { backend, identityById } from "../bridge/backend";
import type { Account, Message, MessageBody } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useBreakpoint } from "../layout/useBreakpoint";
import { moveTargets, runVerb, undoAll, type Verb } from "../list/useConversationActions";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { avatarColor } from "../widgets/avatar";
import { Button } from "../widgets/Button";
import { Icon, type IconName } from "../widgets/Icon";
import { BodySkeleton } from "../widgets/Skeleton";
import { CardAttachments } from "./CardAttachments";
import { textBodyHtml } from "./frame";
import { MessageFrame } from "./MessageFrame";
import { useMessageBody } from "./useMessageBody";
import "./message-card.css";

export interface LocalMessage extends Message {
  bodyHtml: string;
  sending: boolean;
  sendFailed: boolean;
  actionId?: string;
}

export type ReplyKind = "reply" | "replyAll" | "forward";

export function isLocal(m: Message): m is LocalMessage {
  return "bodyHtml" in m;
}

/** The html a card shows: the body's html, else its text as preformatted text. */
export function bodyHtmlOf(body: MessageBody): string | null {
  if (body.html !== undefined) return body.html;
  if (body.text !== undefined) return textBodyHtml(body.text);
  return null;
}

interface CardAction {
  key: string;
  icon: IconName;
  label: string;
  danger?: boolean;
  busy?: boolean;
  run: () => void;
}

function sameAddress(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

interface CardProps {
  message: Message;
  expanded: boolean;
  onToggle: () => void;
  onReply: (kind: ReplyKind) => void;
  account?: Account | undefined;
  onRetry?: (() => void) | undefined;
  allowRemoteImages?: boolean;
  onAllowRemoteImages?: (() => void) | undefined;
  onSeenToggled?: ((id: string, seen: boolean) => void) | undefined;
}

// Reply, reply all and forward; for incoming mail the read mark and the
// spam verdict; delete. A local card's id names no stored message yet: a
// reply or forward of it would have nothing to load, and there is nothing
// to mark or move, so it offers none until the store has it.
function useCardActions(message: Message, local: boolean, onReply: CardProps["onReply"], onSeenToggled: CardProps["onSeenToggled"]): CardAction[] {
  const { t } = useLang();
  const toast = useToast();
  const { scope } = useApp();
  const [moving, setMoving] = useState<Verb | null>(null);
  if (local) return [];
  // Spam verdicts and deletion of this one message, with Undo.
  const move = async (verb: Verb) => {
    const ids = moveTargets(verb, [message]);
    if (ids.length === 0) return;
    setMoving(verb);
    try {
      const actions = await runVerb(verb, ids);
      toast.show({
        text: t(`conversationList.verb.${verb}`),
        actionLabel: t("common.undo"),
        onAction: () => void undoAll(actions, toast.show, t),
      });
    } catch {
      toast.show({ text: t("conversationList.actionFailed") });
    } finally {
      setMoving(null);
    }
  };
  const seen = message.flags.includes("seen");
  const spamVerb: Verb = scope.kind === "folder" && scope.specialUse === "junk" ? "notSpam" : "spam";
  const actions: CardAction[] = [
    { key: "reply", icon: "reply", label: t("common.reply"), run: () => onReply("reply") },
    { key: "replyAll", icon: "reply-all", label: t("common.replyAll"), run: () => onReply("replyAll") },
    { key: "forward", icon: "forward", label: t("common.forward"), run: () => onReply("forward") },
  ];
  if (!message.outgoing) {
    actions.push(
      {
        key: "seen",
        icon: seen ? "dot" : "check",
        label: t(seen ? "conversationList.actions.markUnread" : "conversationList.actions.markRead"),
        run: () => {
          // The mark shows at once; a failure puts it back.
          onSeenToggled?.(message.id, !seen);
          backend.markSeen([message.id], !seen).catch(() => {
            onSeenToggled?.(message.id, seen);
            toast.show({ text: t("conversationList.actionFailed") });
          });
        },
      },
      { key: spamVerb, icon: "warning", label: t(spamVerb === "spam" ? "common.spam" : "common.notSpam"), busy: moving === spamVerb, run: () => void move(spamVerb) },
    );
  }
  actions.push({ key: "deleted", icon: "trash", label: t("common.delete"), danger: true, busy: moving === "deleted", run: () => void move("deleted") });
  return actions;
}

// The toolbar: icons fit in the head's line; with their labels the actions
// take a row of their own below it.
function CardToolbar({ actions }: { actions: CardAction[] }) {
  const { t } = useLang();
  const { messageActionLabels } = useApp();
  if (actions.length === 0) return null;
  return (
    <div role="toolbar" aria-label={t("messageCard.actions")} className={`message-toolbar${messageActionLabels ? " message-toolbar-labels" : ""}`} onClick={(e) => e.stopPropagation()}>
      {actions.map((a) => (
        <Button
          key={a.key}
          size="sm"
          variant={a.danger ? "danger" : "tertiary"}
          icon={a.icon}
          loading={!!a.busy}
          aria-label={messageActionLabels ? undefined : a.label}
          title={messageActionLabels ? undefined : a.label}
          onClick={a.run}
        >
          {messageActionLabels ? a.label : undefined}
        </Button>
      ))}
    </div>
  );
}

/** What an expanded card shows under its head: who and what, then the body, its note on blocked images, the attachments and, below desktop width, the actions. */
function CardBody({ message, local, allowRemoteImages, onAllowRemoteImages, actions, desktop, phone }: {
  message: Message;
  local: LocalMessage | null;
  allowRemoteImages: boolean;
  onAllowRemoteImages: (() => void) | undefined;
  actions: CardAction[];
  desktop: boolean;
  phone: boolean;
}) {
  const { t } = useLang();
  const { shown, askingImages, showImages } = useMessageBody(message, allowRemoteImages, !!local);
  const body = shown?.body ?? null;
  const html = local ? local.bodyHtml : body ? bodyHtmlOf(body) : null;
  const attachments = body?.attachments.filter((a) => !a.inline) ?? [];
  return (
    <div className="message-body">
      <dl className="message-meta">
        <dt>{t("messageCard.to")}</dt>
        <dd>{message.toLabel}</dd>
        <dt>{t("messageCard.subject")}</dt>
        <dd>{message.threadSubject}</dd>
      </dl>
      {!local && !body && <BodySkeleton />}
      {html !== null && <MessageFrame html={html} showImages={local ? allowRemoteImages : !!shown?.images} heightKey={local ? undefined : message.id} />}
      {shown && shown.body.blockedRemote > 0 && !shown.images && (
        <div className="images-blocked">
          <span>{t("messageCard.imagesBlocked", { n: shown.body.blockedRemote })}</span>
          <Button
            size="sm"
            loading={askingImages}
            onClick={() => {
              showImages();
              onAllowRemoteImages?.();
            }}
          >
            {t("messageCard.showImages")}
          </Button>
        </div>
      )}
      <CardAttachments attachments={attachments} phone={phone} />
      {!desktop && actions.length > 0 && (
        <div className="message-actions">
          {actions.map((a, i) => (
            <Button key={a.key} size="sm" variant={i === 0 ? "primary" : a.danger ? "danger" : "secondary"} loading={!!a.busy} onClick={a.run}>
              {a.label}
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}

export function MessageCard({ message, expanded, onToggle, onReply, account, onRetry, allowRemoteImages = false, onAllowRemoteImages, onSeenToggled }: CardProps) {
  const { t } = useLang();
  const { messageActionLabels } = useApp();
  const breakpoint = useBreakpoint();
  const desktop = breakpoint === "desktop";
  const local = isLocal(message) ? message : null;
  // A quick reply's own card, or the copy a composed send put in Sent while
  // the send is still in the outbox: neither looks sent before the server took it.
  const sending = local ? local.sending : message.sendState === "sending";
  const failed = local ? local.sendFailed : message.sendState === "failed";
  const timeLabel = local ? message.timeLabel : sending ? t("conversation.sending") : failed ? t("conversation.sendFailed") : message.timeLabel;
  const sender = identityById(message.fromIdentityId);
  const name = message.outgoing ? account?.displayName.trim() || account?.email || sender.name : sender.name;
  const address = message.outgoing ? account?.email || sender.primaryAddress : sender.primaryAddress;
  const showAddress = !!address && !sameAddress(name, address);
  const actions = useCardActions(message, !!local, onReply, onSeenToggled);
  const toolbar = desktop && expanded ? <CardToolbar actions={actions} /> : null;
  return (
    <article
      className={`message-card${message.outgoing ? " message-card-out" : ""}${sending ? " message-card-sending" : ""}${failed ? " message-card-failed" : ""}`}
      data-message-id={message.id}
      style={{ borderLeftColor: avatarColor(address) }}
    >
      <div
        className="message-head"
        role="button"
        tabIndex={0}
        aria-expanded={expanded}
        onClick={onToggle}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            onToggle();
          }
        }}
      >
        <Avatar name={name} address={address} size={32} image={message.outgoing ? account?.avatarDataUrl : undefined} />
        <span className="message-from">
          <span className="message-name">{name}</span>
          {showAddress && <span className="message-address">{` <${address}>`}</span>}
        </span>
        {!expanded && <span className="message-snippet">{message.snippet}</span>}
        {!messageActionLabels && toolbar}
        {message.isDraft && <span className="badge">{t("messageCard.draft")}</span>}
        {failed && <Icon name="warning" title={t("compose.sendFailed")} size={16} />}
        {message.hasAttachments && <Icon name="attachment" title={t("messageCard.hasAttachments")} size={16} />}
        {message.flags.includes("flagged") && <Icon name="flag" title={t("messageCard.flag")} size={16} />}
        <span className="message-time tnum">{timeLabel}</span>
        <Icon name={expanded ? "chevron-down" : "chevron-right"} size={16} />
      </div>
      {messageActionLabels && toolbar}
      {failed && onRetry && <Button size="sm" onClick={onRetry}>{t("common.retry")}</Button>}
      {expanded && (
        <CardBody message={message} local={local} allowRemoteImages={allowRemoteImages} onAllowRemoteImages={onAllowRemoteImages} actions={actions} desktop={desktop} phone={breakpoint === "phone"} />
      )}
    </article>
  );
}
