import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { backend } from "../bridge/backend";
import type { Account, Attachment, Identity } from "../bridge/types";
import { playSentChime } from "../conversation/chime";
import { useLang } from "../i18n/LangProvider";
import { useBreakpoint } from "../layout/useBreakpoint";
import { openFileDialog } from "../platform/dialog";
import { failureText } from "../platform/ipc";
import { useApp } from "../shell/AppProvider";
import type { Overlay } from "../shell/state";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { Modal } from "../widgets/Modal";
import { isValidAddress, parseAddress, parseAddressList, recipientFromText, recipientsFromTexts, samePerson, type Recipient } from "./address";
import { buildDraftInput, formatFileSize, MAX_ATTACHMENT_BYTES, MAX_ATTACHMENTS, textToHtml, type NewAttachment } from "./draft";
import { RichEditor } from "./RichEditor";
import "./composer.css";

export const AUTOSAVE_MS = 1500;
export const RESULT_TOAST_MS = 2500;
const SUGGESTIONS = 4;

const TITLES = {
  new: "compose.titleNew",
  newTopic: "compose.titleNewTopic",
  reply: "compose.titleReply",
  replyAll: "compose.titleReplyAll",
  forward: "compose.titleForward",
  edit: "compose.editTitle",
} as const;
const CONTEXT_MODE = { newTopic: "reply", reply: "reply", replyAll: "reply_all", forward: "forward" } as const;

type ComposeOverlay = Extract<Overlay, { kind: "compose" }>;

export function Composer({ overlay }: { overlay: ComposeOverlay }) {
  const { t } = useLang();
  const toast = useToast();
  const { closeOverlayIfCurrent, overlayId, sendDelaySec } = useApp();
  const { mode, conversationId, messageId, prefill } = overlay;
  const breakpoint = useBreakpoint();
  // The request this composer was opened for; it closes that one only.
  const ownOverlay = useRef(overlayId).current;
  const closeOwn = () => closeOverlayIfCurrent(ownOverlay);

  const [accounts, setAccounts] = useState<Account[]>([]);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [alias, setAlias] = useState<string | null>(null);
  const [waitingAlias, setWaitingAlias] = useState<string | null>(null);
  const [identities, setIdentities] = useState<Identity[]>([]);
  const [recipients, setRecipients] = useState<Recipient[]>([]);
  const [toText, setToText] = useState("");
  const [ccShown, setCcShown] = useState(false);
  const [ccText, setCcText] = useState("");
  const [subject, setSubject] = useState("");
  const [text, setText] = useState("");
  const [html, setHtml] = useState("");
  const [inReplyTo, setInReplyTo] = useState<string | null>(null);
  const [references, setReferences] = useState<string[]>([]);
  const [attachments, setAttachments] = useState<NewAttachment[]>([]);
  const attachmentsNow = useRef(attachments);
  attachmentsNow.current = attachments;
  const [existing, setExisting] = useState<Attachment[]>([]);
  const [sending, setSending] = useState(false);
  const [sendState, setSendState] = useState<"idle" | "pending">("idle");
  const [countdown, setCountdown] = useState(0);
  const [draftStatus, setDraftStatus] = useState<"idle" | "saving" | "saved">("idle");
  const [sourceSheet, setSourceSheet] = useState(false);

  const autosaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const changed = useRef(false);
  // Autosave keeps the draft on this machine only: set by a local save,
  // cleared by the save that queues the upload.
  const uploadOwed = useRef(false);
  const touched = useRef(false);
  const replacedDraftId = useRef<string | undefined>(undefined);
  const pendingAction = useRef<string | null>(null);
  const countdownTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const completionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pendingEnds = useRef(0);
  const undone = useRef(false);
  const closed = useRef(false);
  // From the press of Send until the form is editable again (a failed send
  // or a withdrawn one): no draft save may start meanwhile, and the send's
  // own ending decides what leaving the composer does.
  const sendUnderWay = useRef(false);
  // The one draft save that may be running; the next one waits for it, so
  // two saves never race to create two drafts.
  const runningSave = useRef<Promise<unknown> | null>(null);

  const touch = () => {
    touched.current = true;
  };

  /**
   * A forward carries the source's own files (not the images its text
   * shows), downloaded first when this machine does not hold them yet,
   * as new attachments the person can remove. What would pass the limits
   * stays behind, with the limit's toast.
   */
  const forwardAttachments = async (sourceId: string, alive: () => boolean) => {
    const listed = (await backend.getMessageBody(sourceId, false)).attachments.filter((a) => !a.inline);
    const files: NewAttachment[] = [];
    let total = 0;
    let overLimit = false;
    for (const a of listed) {
      let file: NewAttachment;
      try {
        file = await backend.readAttachment(await backend.fetchAttachment(a.id));
      } catch (e) {
        const detail = failureText(e);
        if (alive()) toast.show({ text: `${t("compose.attachmentReadFailed")}: ${a.filename}${detail ? ` (${detail})` : ""}` });
        continue;
      }
      if (files.length + 1 > MAX_ATTACHMENTS || total + file.size > MAX_ATTACHMENT_BYTES) {
        overLimit = true;
        continue;
      }
      total += file.size;
      files.push({ ...file, filename: a.filename, mimeType: a.mime || file.mimeType });
    }
    if (!alive()) return;
    if (overLimit) toast.show({ text: t("compose.attachmentsLimit") });
    if (files.length === 0) return;
    // Files the person attached meanwhile come after the forwarded ones,
    // unless together they pass the limits.
    const all = [...files, ...attachmentsNow.current];
    if (all.length > MAX_ATTACHMENTS || all.reduce((n, f) => n + f.size, 0) > MAX_ATTACHMENT_BYTES) {
      toast.show({ text: t("compose.attachmentsLimit") });
      return;
    }
    setAttachments(all);
  };

  // ---- filling ----
  useEffect(() => {
    let alive = true;
    const failed = () => alive && toast.show({ text: t("compose.loadFailed") });
    void backend.listAccounts().then(
      (list) => {
        if (!alive) return;
        setAccounts(list);
        setAccountId((cur) => cur ?? list[0]?.id ?? null);
      },
      () => {},
    );
    // Prefilled recipients wait for the known people, so that each is
    // matched to the identity it belongs to.
    const known = backend.listIdentities().catch((): Identity[] => []);
    void known.then((l) => alive && setIdentities(l));
    void (async () => {
      if ((mode === "reply" || mode === "replyAll" || mode === "forward") && conversationId) {
        try {
          const d = await backend.draftForConversation(conversationId);
          if (d && replacedDraftId.current === undefined) replacedDraftId.current = d.id;
        } catch {
          /* no draft known */
        }
      }
      if (mode !== "new" && mode !== "edit" && conversationId) {
        try {
          const list = await backend.listMessages(conversationId);
          const base = list.find((m) => m.id === messageId) ?? list[list.length - 1];
          if (!base) return;
          const ctx = await backend.replyContext(messageId ?? base.id, CONTEXT_MODE[mode]);
          const people = await known;
          if (!alive) return;
          const acc = ctx.accountId || base.accountId;
          if (acc) {
            setAccountId(acc);
            setAlias(null);
            if (ctx.fromAddress) setWaitingAlias(ctx.fromAddress);
          }
          setRecipients(recipientsFromTexts(ctx.to, people));
          if (mode === "newTopic") return;
          if (ctx.cc.length > 0) {
            setCcText(ctx.cc.join(", "));
            setCcShown(true);
          }
          setSubject(ctx.subject);
          setInReplyTo(ctx.inReplyTo);
          setReferences(ctx.references);
          setText(ctx.quotedText);
          setHtml(textToHtml(ctx.quotedText));
          if (mode === "forward") await forwardAttachments(messageId ?? base.id, () => alive);
        } catch {
          failed();
        }
      } else if (mode === "new" && prefill) {
        const people = await known;
        if (!alive) return;
        setRecipients(recipientsFromTexts(prefill.to, people));
        if (prefill.cc.length > 0) {
          setCcText(prefill.cc.join(", "));
          setCcShown(true);
        }
        setSubject(prefill.subject);
        setText(prefill.body);
        setHtml(textToHtml(prefill.body));
      } else if (mode === "edit" && messageId) {
        try {
          await backend.getMessageBody(messageId, false);
          const d = await backend.draftForEdit(messageId);
          const people = await known;
          if (!alive) return;
          setAccountId(d.accountId);
          setRecipients(recipientsFromTexts(d.to, people));
          if (d.cc.length > 0) {
            setCcText(d.cc.join(", "));
            setCcShown(true);
          }
          setSubject(d.subject);
          setText(d.textBody);
          setHtml(textToHtml(d.textBody));
          setExisting(d.attachments);
          if (d.fromAddress) setWaitingAlias(d.fromAddress);
        } catch {
          failed();
        }
      }
    })();
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const account = accounts.find((a) => a.id === accountId);
  useEffect(() => {
    if (!account) return;
    if (waitingAlias) {
      setAlias(waitingAlias === account.email ? null : waitingAlias);
      setWaitingAlias(null);
    } else if (alias && alias !== account.email && !account.selfAliases.includes(alias)) {
      setAlias(null);
    }
  }, [account, waitingAlias, alias]);

  const input = () =>
    buildDraftInput({
      mode,
      accountId: accountId ?? "",
      alias,
      recipients,
      toText,
      ccText,
      subject,
      text,
      html,
      attachments,
      inReplyTo,
      references,
      editedDraftId: mode === "edit" ? messageId : undefined,
      replacedDraftId: replacedDraftId.current,
    });
  const inputRef = useRef(input);
  inputRef.current = input;

  const settleSave = async () => {
    while (runningSave.current) await runningSave.current.catch(() => {});
  };

  // ---- autosave ----
  useEffect(() => {
    if (!accountId || sendState !== "idle" || sending || !touched.current) return;
    const empty = recipients.length === 0 && ccText.trim() === "" && subject.trim() === "" && text.trim() === "" && attachments.length === 0;
    if (empty) return;
    changed.current = true;
    if (autosaveTimer.current) clearTimeout(autosaveTimer.current);
    autosaveTimer.current = null;
    if (parseAddressList(ccText).invalid.length > 0) {
      setDraftStatus("idle");
      return;
    }
    setDraftStatus("saving");
    autosaveTimer.current = setTimeout(() => {
      autosaveTimer.current = null;
      void (async () => {
        await settleSave();
        if (closed.current || sendUnderWay.current) return;
        const job = backend.saveDraftLocal(inputRef.current());
        runningSave.current = job;
        try {
          const id = await job;
          changed.current = false;
          uploadOwed.current = true;
          if (mode !== "edit" && replacedDraftId.current === undefined) replacedDraftId.current = id;
          if (!closed.current) setDraftStatus("saved");
        } catch {
          if (!closed.current) setDraftStatus("idle");
        } finally {
          if (runningSave.current === job) runningSave.current = null;
        }
      })();
    }, AUTOSAVE_MS);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, recipients, ccText, subject, text, html, inReplyTo, references, attachments, sendState, sending]);

  const stopTimers = () => {
    if (countdownTimer.current) clearInterval(countdownTimer.current);
    if (completionTimer.current) clearTimeout(completionTimer.current);
    countdownTimer.current = null;
    completionTimer.current = null;
  };

  const sentToast = () => toast.show({ text: t("compose.sent"), duration: RESULT_TOAST_MS });

  /** The undo window of a send whose composer has gone lives on in a toast. */
  const handOverUndo = (action: string, endsAt: number) => {
    const left = endsAt - Date.now();
    if (left <= 0) return;
    let pressed = false;
    const id = toast.show({
      text: t("compose.sending"),
      actionLabel: t("common.undo"),
      countdownSec: Math.ceil(left / 1000),
      duration: left,
      onAction: () => {
        pressed = true;
        void backend.cancelSend(action).then(
          (ok) => toast.show({ text: t(ok ? "compose.sendCancelled" : "compose.cancelTooLate"), duration: RESULT_TOAST_MS }),
          () => toast.show({ text: t("compose.cancelTooLate"), duration: RESULT_TOAST_MS }),
        );
      },
    });
    setTimeout(() => {
      if (pressed) return;
      playSentChime();
      toast.replace(id, { text: t("compose.sent"), duration: RESULT_TOAST_MS });
    }, left);
  };

  /**
   * What leaving the composer does, whether the user closed it or another
   * compose request took its place: an open undo window goes to a toast; a
   * send still running ends on its own (see send); else a draft that changed
   * or that only this machine holds is saved and queued for upload.
   */
  const leave = async () => {
    if (closed.current) return;
    closed.current = true;
    if (autosaveTimer.current) clearTimeout(autosaveTimer.current);
    autosaveTimer.current = null;
    if (sendUnderWay.current) {
      stopTimers();
      const action = pendingAction.current;
      if (action && !undone.current) handOverUndo(action, pendingEnds.current);
      return;
    }
    await settleSave();
    // Unsaved changes, or a draft the autosave kept on this machine only:
    // the draft is saved and its upload queued, once.
    if (changed.current || uploadOwed.current) {
      changed.current = false;
      uploadOwed.current = false;
      try {
        await backend.saveDraft(inputRef.current());
      } catch {
        toast.show({ text: t("compose.draftSaveFailed") });
      }
    }
  };
  const leaveRef = useRef(leave);
  leaveRef.current = leave;

  useEffect(() => {
    closed.current = false;
    return () => void leaveRef.current();
  }, []);

  // ---- closing ----
  const close = async () => {
    if (closed.current) return;
    await leave();
    closeOwn();
  };

  // ---- sending ----
  const send = async () => {
    if (sending || sendState !== "idle" || !accountId || sendUnderWay.current) return;
    const badCc = parseAddressList(ccText).invalid;
    if (badCc.length > 0) {
      toast.show({ text: t("compose.invalidRecipients", { list: badCc.join(", ") }) });
      return;
    }
    const badTo = recipients.filter((r) => !isValidAddress(r.primaryAddress)).map((r) => r.primaryAddress);
    if (toText.trim() !== "" && !parseAddress(toText)) badTo.push(toText.trim());
    if (badTo.length > 0) {
      toast.show({ text: t("compose.invalidTo", { list: badTo.join(", ") }) });
      return;
    }
    if (autosaveTimer.current) clearTimeout(autosaveTimer.current);
    autosaveTimer.current = null;
    sendUnderWay.current = true;
    undone.current = false;
    pendingAction.current = null;
    setSending(true);
    await settleSave();
    const draft = inputRef.current();
    let action: string;
    try {
      action = await backend.send(draft, sendDelaySec, true);
    } catch {
      sendUnderWay.current = false;
      toast.show({ text: t("compose.sendFailed") });
      if (closed.current) {
        // The composer went while the send ran: what was sent must not be
        // lost with it.
        void backend.saveDraft(draft).catch(() => toast.show({ text: t("compose.draftSaveFailed") }));
        return;
      }
      setSending(false);
      return;
    }
    const endsAt = Date.now() + sendDelaySec * 1000;
    if (closed.current) {
      // Closed (or replaced) while the send ran: the send ends in a toast.
      if (sendDelaySec <= 0) {
        playSentChime();
        sentToast();
      } else handOverUndo(action, endsAt);
      return;
    }
    setSending(false);
    if (sendDelaySec <= 0) {
      closed.current = true;
      closeOwn();
      playSentChime();
      sentToast();
      return;
    }
    pendingAction.current = action;
    pendingEnds.current = endsAt;
    setSendState("pending");
    setCountdown(sendDelaySec);
    countdownTimer.current = setInterval(() => setCountdown((n) => (n > 0 ? n - 1 : 0)), 1000);
    completionTimer.current = setTimeout(() => {
      stopTimers();
      if (undone.current) return;
      closed.current = true;
      closeOwn();
      playSentChime();
      sentToast();
    }, sendDelaySec * 1000);
  };

  const undo = async () => {
    const action = pendingAction.current;
    // A second press while the first is answered would ask to withdraw a
    // send already withdrawn, and take the engine's "no" for "too late".
    if (!action || undone.current) return;
    stopTimers();
    undone.current = true;
    let ok = false;
    try {
      ok = await backend.cancelSend(action);
    } catch {
      ok = false;
    }
    if (ok) {
      pendingAction.current = null;
      sendUnderWay.current = false;
      toast.show({ text: t("compose.sendCancelled"), duration: RESULT_TOAST_MS });
      if (!closed.current) setSendState("idle");
    } else {
      closed.current = true;
      closeOwn();
      toast.show({ text: t("compose.cancelTooLate"), duration: RESULT_TOAST_MS });
    }
  };

  // ---- To field ----
  const suggestions = useMemo(() => {
    const q = toText.trim().toLowerCase();
    if (!q) return [];
    return identities
      .filter((i) => !i.isSelf && !i.onlySpam && !recipients.some((r) => samePerson(r, i)))
      .filter((i) => i.name.toLowerCase().includes(q) || i.primaryAddress.includes(q))
      .slice(0, SUGGESTIONS);
  }, [toText, identities, recipients]);
  // One person is one recipient, whichever of their addresses was given.
  const addRecipient = (r: Recipient) => {
    if (recipients.some((x) => samePerson(x, r))) return;
    touch();
    setRecipients((l) => (l.some((x) => samePerson(x, r)) ? l : [...l, r]));
  };
  const commit = (value: string) => {
    if (value.trim() === "") return;
    if (parseAddress(value)) {
      addRecipient(recipientFromText(value, identities));
      setToText("");
    } else if (value.includes("@")) {
      toast.show({ text: t("compose.invalidRecipient", { address: value.trim() }) });
    }
  };
  const onToKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" || e.key === "," || e.key === ";") {
      e.preventDefault();
      if (suggestions.length > 0 && !isValidAddress(toText)) {
        addRecipient(suggestions[0]!);
        setToText("");
      } else commit(toText);
    } else if (e.key === "Backspace" && toText === "" && recipients.length > 0) {
      touch();
      setRecipients((l) => l.slice(0, -1));
    } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      void send();
    }
  };

  // ---- attachments ----
  const pickFiles = async (pickerMode?: "image" | "document") => {
    let paths: string[];
    try {
      paths = await openFileDialog({ multiple: true, title: "Выберите файлы", pickerMode });
    } catch {
      return;
    }
    const read = await Promise.allSettled(paths.map((p) => backend.readAttachment(p)));
    const files: NewAttachment[] = [];
    for (const r of read) {
      if (r.status === "fulfilled") files.push(r.value);
      else {
        const detail = failureText(r.reason);
        toast.show({ text: t("compose.attachmentReadFailed") + (detail ? `: ${detail}` : "") });
      }
    }
    if (files.length === 0) return;
    const count = attachments.length + files.length;
    const total = [...attachments, ...files].reduce((n, f) => n + f.size, 0);
    if (count > MAX_ATTACHMENTS || total > MAX_ATTACHMENT_BYTES) {
      toast.show({ text: t("compose.attachmentsLimit") });
      return;
    }
    touch();
    setAttachments((l) => [...l, ...files]);
  };
  // A narrow window asks first whether a photo or a file is wanted.
  const attach = () => {
    if (breakpoint === "desktop") void pickFiles();
    else setSourceSheet(true);
  };
  const pickFrom = (pickerMode: "image" | "document") => {
    setSourceSheet(false);
    void pickFiles(pickerMode);
  };

  const locked = sending || sendState === "pending";
  return (
    <Modal
      title={t(TITLES[mode])}
      onClose={() => void close()}
      size="lg"
      footer={
        sendState === "pending" ? (
          <>
            <span className="badge" role="status">{t("compose.sendingCountdown", { sec: countdown })}</span>
            <Button onClick={() => void undo()}>{t("common.undo")}</Button>
          </>
        ) : (
          <>
            {draftStatus !== "idle" && (
              <span className="draft-status" role="status">
                <Icon name="check" size={14} /> {t(draftStatus === "saving" ? "compose.draftSaving" : "compose.draftSaved")}
              </span>
            )}
            <Button icon="attachment" onClick={attach} disabled={locked}>{t("compose.attach")}</Button>
            <Button variant="primary" loading={sending} onClick={() => void send()}>{t("common.send")}</Button>
          </>
        )
      }
    >
      <fieldset className="composer" data-mode={mode} disabled={locked}>
        <label className="composer-row">
          <span>{t("compose.fieldFrom")}</span>
          {account && <Avatar name={account.displayName || account.email} address={account.email} size={24} />}
          <select
            aria-label={t("compose.fieldFrom")}
            disabled={!accountId}
            value={`${accountId ?? ""}|${alias ?? ""}`}
            onChange={(e) => {
              const [acc, al] = e.target.value.split("|");
              setAccountId(acc || null);
              setAlias(al || null);
            }}
          >
            {accounts.flatMap((a) => [
              <option key={a.id} value={`${a.id}|`}>{a.displayName ? `${a.displayName} <${a.email}>` : a.email}</option>,
              ...a.selfAliases.map((al) => (
                <option key={`${a.id}|${al}`} value={`${a.id}|${al}`}>{al}</option>
              )),
            ])}
          </select>
        </label>
        <div className="composer-row">
          <span>{t("compose.fieldTo")}</span>
          {recipients.map((r) => {
            const label = r.name.trim() && r.name !== r.primaryAddress ? r.name : r.primaryAddress;
            return (
              <span className="chip" key={r.id} data-recipient={r.primaryAddress}>
                <Avatar name={r.name} address={r.primaryAddress} size={24} />
                {r.name.trim() && r.name !== r.primaryAddress && <span>{r.name}</span>}
                <span>{r.primaryAddress}</span>
                <button
                  type="button"
                  aria-label={t("compose.removeRecipient", { label })}
                  onClick={() => {
                    touch();
                    setRecipients((l) => l.filter((x) => x.id !== r.id));
                  }}
                >
                  <Icon name="close" size={12} />
                </button>
              </span>
            );
          })}
          <input
            aria-label={t("compose.fieldTo")}
            autoFocus={mode === "new" || mode === "forward"}
            value={toText}
            placeholder={recipients.length === 0 ? t("compose.toPlaceholder") : undefined}
            onChange={(e) => setToText(e.target.value)}
            onKeyDown={onToKey}
            onBlur={() => commit(toText)}
          />
          {!ccShown && (
            <button type="button" className="link-button" onClick={() => setCcShown(true)}>{t("compose.addCc")}</button>
          )}
        </div>
        {suggestions.length > 0 && (
          <div className="suggestions">
            {suggestions.map((s) => (
              <button key={s.id} type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => { addRecipient(s); setToText(""); }}>
                <Avatar name={s.name} address={s.primaryAddress} size={32} />
                <span>{s.name}</span>
                <span>{s.primaryAddress}</span>
              </button>
            ))}
          </div>
        )}
        {ccShown && (
          <label className="composer-row">
            <span>{t("compose.fieldCc")}</span>
            <input aria-label={t("compose.fieldCc")} value={ccText} placeholder={t("compose.ccPlaceholder")} onChange={(e) => { touch(); setCcText(e.target.value); }} />
          </label>
        )}
        <label className="composer-row">
          <span>{t("compose.fieldSubject")}</span>
          <input aria-label={t("compose.fieldSubject")} value={subject} placeholder={t("compose.subjectPlaceholder")} onChange={(e) => { touch(); setSubject(e.target.value); }} />
        </label>
        <RichEditor
          valueHtml={html}
          disabled={locked}
          onChange={(h, plain) => {
            touch();
            setHtml(h);
            setText(plain);
          }}
        />
        {attachments.map((a, i) => (
          <div className="attachment-row" key={`${a.filename}-${i}`}>
            <span>{a.filename}</span>
            <span>{formatFileSize(a.size)}</span>
            <button type="button" aria-label={t("compose.removeAttachment", { name: a.filename })} onClick={() => { touch(); setAttachments((l) => l.filter((_, j) => j !== i)); }}>
              <Icon name="close" size={12} />
            </button>
          </div>
        ))}
        {existing.length > 0 && (
          <div className="existing-attachments">
            {existing.map((a) => (
              <div className="attachment-row" key={a.id}><span>{a.filename}</span><span>{a.sizeLabel}</span></div>
            ))}
            <p className="hint">{t("compose.existingAttachmentsHint")}</p>
          </div>
        )}
      </fieldset>
      {sourceSheet && (
        <Modal title={t("compose.chooseSource")} onClose={() => setSourceSheet(false)} sheet>
          <div className="source-sheet">
            <Button fullWidth icon="image" onClick={() => pickFrom("image")}>{t("compose.sourcePhoto")}</Button>
            <Button fullWidth icon="attachment" onClick={() => pickFrom("document")}>{t("compose.sourceFile")}</Button>
            <Button variant="tertiary" fullWidth onClick={() => setSourceSheet(false)}>{t("common.cancel")}</Button>
          </div>
        </Modal>
      )}
    </Modal>
  );
}
