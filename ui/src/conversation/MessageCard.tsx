import { useEffect, useRef, useState } from "react";
import { backend, identityById } from "../bridge/backend";
import type { Account, Attachment, Message, MessageBody } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useBreakpoint } from "../layout/useBreakpoint";
import { moveTargets, runVerb, undoAll, type Verb } from "../list/useConversationActions";
import { failureText } from "../platform/ipc";
import { openFileDialog, saveFileDialog } from "../platform/dialog";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { avatarColor } from "../widgets/avatar";
import { Button } from "../widgets/Button";
import { Icon, type IconName } from "../widgets/Icon";
import { BodySkeleton } from "../widgets/Skeleton";
import { AttachmentSheet } from "./AttachmentSheet";
import { textBodyHtml } from "./frame";
import { saveName } from "./links";
import { MessageFrame } from "./MessageFrame";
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

export function MessageCard({
  message,
  expanded,
  onToggle,
  onReply,
  account,
  onRetry,
  allowRemoteImages = false,
  onAllowRemoteImages,
  onSeenToggled,
}: {
  message: Message;
  expanded: boolean;
  onToggle: () => void;
  onReply: (kind: ReplyKind) => void;
  account?: Account | undefined;
  onRetry?: (() => void) | undefined;
  allowRemoteImages?: boolean;
  onAllowRemoteImages?: (() => void) | undefined;
  onSeenToggled?: ((id: string, seen: boolean) => void) | undefined;
}) {
  const { t } = useLang();
  const toast = useToast();
  const { scope, messageActionLabels } = useApp();
  const breakpoint = useBreakpoint();
  const desktop = breakpoint === "desktop";
  const phone = breakpoint === "phone";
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

  // The body shown, with whether it was asked for with remote images: the
  // frame's policy and the blocked-images note follow the body on screen,
  // not the wish, so a fetch that fails or is still on its way leaves the
  // note (and its button) in place.
  const [shown, setShown] = useState<{ body: MessageBody; images: boolean } | null>(null);
  const body = shown?.body ?? null;
  // Presses of Show images; each one asks for the body again, also when
  // the images were already allowed for the correspondent.
  const [presses, setPresses] = useState(0);
  const lastPress = useRef(0);
  const [askingImages, setAskingImages] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [moving, setMoving] = useState<Verb | null>(null);
  const [sheet, setSheet] = useState<Attachment | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    if (!expanded || local) return;
    // A press counts for the fetch it starts; an expansion or a change of
    // the correspondent's choice forgets it.
    const pressed = presses !== lastPress.current;
    lastPress.current = presses;
    const images = allowRemoteImages || pressed;
    const requests = generation;
    const mine = ++requests.current;
    setAskingImages(pressed);
    backend.getMessageBody(message.id, images).then(
      (b) => {
        if (mine !== requests.current) return;
        setShown({ body: b, images });
        setAskingImages(false);
      },
      () => {
        /* an earlier body stays */
        if (mine === requests.current) setAskingImages(false);
      },
    );
    return () => {
      requests.current++;
    };
  }, [expanded, allowRemoteImages, message.id, local, presses]);

  const failToast = (key: string, e: unknown) => {
    const detail = failureText(e);
    toast.show({ text: t(key) + (detail ? `: ${detail}` : "") });
  };

  const download = async (id: string, filename: string) => {
    setBusy(id);
    try {
      const path = await saveFileDialog({ defaultPath: saveName(filename) });
      if (!path) return;
      await backend.saveAttachment(id, path);
      toast.show({ text: t("messageCard.saved", { path }) });
    } catch (e) {
      failToast("messageCard.downloadFailed", e);
    } finally {
      setBusy(null);
      setSheet(null);
    }
  };
  const downloadAll = async (ids: string[]) => {
    setBusy("all");
    try {
      const [dir] = await openFileDialog({ directory: true });
      if (!dir) return;
      const r = await backend.saveAttachments(ids, dir);
      if (r.saved.length === 0) toast.show({ text: t("messageCard.downloadAllFailed") });
      else if (r.failed.length > 0) toast.show({ text: t("messageCard.savedAllPartial", { ok: r.saved.length, total: ids.length, path: dir }) });
      else toast.show({ text: t("messageCard.savedAll", { count: r.saved.length, path: dir }) });
    } catch (e) {
      failToast("messageCard.downloadAllFailed", e);
    } finally {
      setBusy(null);
    }
  };
  const preview = async (id: string, filename: string) => {
    setBusy(`open-${id}`);
    try {
      await backend.previewAttachment(id, filename);
    } catch (e) {
      failToast("messageCard.openFailed", e);
    } finally {
      setBusy(null);
      setSheet(null);
    }
  };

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

  const html = local ? local.bodyHtml : body ? bodyHtmlOf(body) : null;
  const seen = message.flags.includes("seen");
  const attachments = body?.attachments.filter((a) => !a.inline) ?? [];
  const spamVerb: Verb = scope.kind === "folder" && scope.specialUse === "junk" ? "notSpam" : "spam";
  // A local card's id names no stored message yet: a reply or forward of it
  // would have nothing to load, so it offers none until the store has it.
  const actions: CardAction[] = local
    ? []
    : [
        { key: "reply", icon: "reply", label: t("common.reply"), run: () => onReply("reply") },
        { key: "replyAll", icon: "reply-all", label: t("common.replyAll"), run: () => onReply("replyAll") },
        { key: "forward", icon: "forward", label: t("common.forward"), run: () => onReply("forward") },
      ];
  // A local message is not in the store yet: nothing to mark or move.
  if (!local && !message.outgoing) {
    actions.push(
      {
        key: "seen",
        icon: seen ? "dot" : "check",
        label: t(seen ? "conversationList.actions.markUnread" : "conversationList.actions.markRead"),
        run: () => {
          onSeenToggled?.(message.id, !seen);
          backend.markSeen([message.id], !seen).catch(() => toast.show({ text: t("conversationList.actionFailed") }));
        },
      },
      { key: spamVerb, icon: "warning", label: t(spamVerb === "spam" ? "common.spam" : "common.notSpam"), busy: moving === spamVerb, run: () => void move(spamVerb) },
    );
  }
  if (!local) actions.push({ key: "deleted", icon: "trash", label: t("common.delete"), danger: true, busy: moving === "deleted", run: () => void move("deleted") });
  // The toolbar: icons fit in the head's line; with their labels the actions
  // take a row of their own below it.
  const toolbar =
    desktop && expanded && actions.length > 0 ? (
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
    ) : null;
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
        <div className="message-body">
          <dl className="message-meta">
            <dt>{t("messageCard.to")}</dt>
            <dd>{message.toLabel}</dd>
            <dt>{t("messageCard.subject")}</dt>
            <dd>{message.threadSubject}</dd>
          </dl>
          {!local && !body && <BodySkeleton />}
          {html !== null && <MessageFrame html={html} showImages={local ? allowRemoteImages : !!shown?.images} />}
          {shown && shown.body.blockedRemote > 0 && !shown.images && (
            <div className="images-blocked">
              <span>{t("messageCard.imagesBlocked", { n: shown.body.blockedRemote })}</span>
              <Button
                size="sm"
                loading={askingImages}
                onClick={() => {
                  setPresses((n) => n + 1);
                  onAllowRemoteImages?.();
                }}
              >
                {t("messageCard.showImages")}
              </Button>
            </div>
          )}
          {attachments.length > 0 && (
            <div className="attachments">
              {attachments.length >= 2 && (
                <Button size="sm" loading={busy === "all"} onClick={() => void downloadAll(attachments.map((a) => a.id))}>
                  {t("messageCard.downloadAll")}
                </Button>
              )}
              {attachments.map((a) =>
                phone ? (
                  <button type="button" className="attachment-row attachment-row-tap" key={a.id} onClick={() => setSheet(a)}>
                    <Icon name="attachment" size={16} />
                    <span className="attachment-name">{a.filename}</span>
                    <span className="attachment-size">{a.sizeLabel}</span>
                  </button>
                ) : (
                  <div className="attachment-row" key={a.id}>
                    <Icon name="attachment" size={16} />
                    <span className="attachment-name">{a.filename}</span>
                    <span className="attachment-size">{a.sizeLabel}</span>
                    <Button size="sm" loading={busy === a.id} onClick={() => void download(a.id, a.filename)}>{t("messageCard.download")}</Button>
                    <Button size="sm" loading={busy === `open-${a.id}`} onClick={() => void preview(a.id, a.filename)}>{t("messageCard.open")}</Button>
                  </div>
                ),
              )}
            </div>
          )}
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
      )}
      {sheet && (
        <AttachmentSheet
          attachment={sheet}
          busy={busy === sheet.id ? "download" : busy === `open-${sheet.id}` ? "open" : null}
          onOpen={() => void preview(sheet.id, sheet.filename)}
          onDownload={() => void download(sheet.id, sheet.filename)}
          onClose={() => setSheet(null)}
        />
      )}
    </article>
  );
}
