import { useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Account, Attachment } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { Modal } from "../widgets/Modal";
import { isValidAddress, parseAddress, parseAddressList, recipientsFromTexts, type Recipient } from "./address";
import { buildDraftInput, formatFileSize, textToHtml, type NewAttachment } from "./draft";
import { useFill, type ComposeOverlay } from "./fill";
import { useLatestCallback } from "../hooks/useLatest";
import { useLife, type Life } from "./lifeCycle";
import { RichEditor, type RichEditorControls } from "./RichEditor";
import { ToField } from "./ToField";
import { takeTyping } from "./typeAhead";
import { useAttachments, type PickerMode } from "./useAttachments";
import { useAutosave } from "./useAutosave";
import { useSend } from "./useSend";
import { useSender } from "./useSender";
import "./composer.css";

const TITLES = {
  new: "compose.titleNew",
  newTopic: "compose.titleNewTopic",
  reply: "compose.titleReply",
  replyAll: "compose.titleReplyAll",
  forward: "compose.titleForward",
  edit: "compose.editTitle",
} as const;

// Where the person's first words go: above the quote of a reply, into the
// subject of a new topic to the same people, to the recipients of a new
// message or a forward. A stored draft goes on in its text, unless it has
// nobody to go to yet.
const FIRST_FIELD = {
  new: "to",
  forward: "to",
  newTopic: "subject",
  reply: "body",
  replyAll: "body",
  edit: "body",
} as const;

export function Composer({ overlay }: { overlay: ComposeOverlay }) {
  const { t } = useLang();
  const toast = useToast();
  const { closeOverlayIfCurrent, overlayId, sendDelaySec } = useApp();
  const { mode, messageId } = overlay;
  // The request this composer was opened for; it closes that one only.
  const [ownOverlay] = useState(overlayId);
  const closeOwn = () => closeOverlayIfCurrent(ownOverlay);

  const [life, dispatch, lifeNow] = useLife();
  const touch = () => dispatch({ type: "edited" });
  const sender = useSender();
  const [recipients, setRecipients] = useState<Recipient[]>([]);
  const [toText, setToText] = useState("");
  const [ccShown, setCcShown] = useState(false);
  const [ccText, setCcText] = useState("");
  const [subject, setSubject] = useState("");
  const [text, setText] = useState("");
  const [html, setHtml] = useState("");
  const [inReplyTo, setInReplyTo] = useState<string | null>(null);
  const [references, setReferences] = useState<readonly string[]>([]);
  const [existing, setExisting] = useState<readonly Attachment[]>([]);
  const editor = useRef<RichEditorControls | null>(null);
  const toInput = useRef<HTMLInputElement>(null);
  const files = useAttachments(touch);
  const replacedDraftId = useRef<string | undefined>(undefined);

  // ---- filling ----
  const identities = useFill(overlay, {
    replaces: (id) => {
      if (replacedDraftId.current === undefined) replacedDraftId.current = id;
    },
    apply: (fill, people) => {
      if (fill.from) sender.takeFrom(fill.from.accountId, fill.from.address);
      setRecipients(recipientsFromTexts(fill.to, people));
      const c = fill.content;
      if (!c) return;
      if (c.cc.length > 0) {
        setCcText(c.cc.join(", "));
        setCcShown(true);
      }
      setSubject(c.subject);
      setInReplyTo(c.inReplyTo);
      setReferences(c.references);
      // Words typed while the context was loading stay first, the quote
      // (or the draft's text) goes below them: the editor puts it in at
      // once, so no key typed meanwhile is lost to a later takeover.
      const html = textToHtml(c.text);
      const typed = editor.current?.fill(html) === "below";
      if (!typed) {
        setText(c.text);
        setHtml(html);
      }
      setExisting(c.existing);
      if (mode === "edit" && fill.to.length === 0 && !typed) toInput.current?.focus();
    },
    forward: files.forward,
    failed: () => toast.show({ text: t("compose.loadFailed") }),
  });

  // ---- saving and sending ----
  const input = () =>
    buildDraftInput({
      mode,
      accountId: sender.accountId ?? "",
      alias: sender.alias,
      recipients,
      toText,
      ccText,
      subject,
      text,
      html,
      attachments: files.attachments,
      inReplyTo,
      references,
      editedDraftId: mode === "edit" ? messageId : undefined,
      replacedDraftId: replacedDraftId.current,
    });
  const inputNow = useLatestCallback(input);
  const saveLocal = useLatestCallback(async () => {
    const id = await backend.saveDraftLocal(inputNow());
    if (mode !== "edit" && replacedDraftId.current === undefined) replacedDraftId.current = id;
  });
  const watched = { accountId: sender.accountId, recipients, ccText, subject, text, html, inReplyTo, references, attachments: files.attachments };
  const autosave = useAutosave(watched, life.phase.name === "editing" && life.touched, lifeNow, dispatch, saveLocal);
  const sending = useSend({ life: lifeNow, dispatch, input: inputNow, autosave, sendDelaySec, closeOwn });

  const send = () => {
    if (!sender.accountId || lifeNow.current.phase.name !== "editing") return;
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
    void sending.send();
  };

  const locked = life.phase.name !== "editing" && life.phase.name !== "closed";
  return (
    <Modal
      title={t(TITLES[mode])}
      onClose={() => void sending.close()}
      size="lg"
      footer={<Footer life={life} countdown={sending.countdown} locked={locked} onUndo={() => void sending.undo()} onAttach={files.attach} onSend={send} />}
    >
      <fieldset className="composer" data-mode={mode} disabled={locked}>
        <FromRow accounts={sender.accounts} account={sender.account} accountId={sender.accountId} alias={sender.alias} choose={sender.choose} />
        <ToField
          recipients={recipients}
          setRecipients={setRecipients}
          typed={toText}
          setTyped={setToText}
          identities={identities}
          autoFocus={FIRST_FIELD[mode] === "to"}
          inputRef={toInput}
          ccShown={ccShown}
          showCc={() => setCcShown(true)}
          touch={touch}
        />
        {ccShown && (
          <label className="composer-row">
            <span>{t("compose.fieldCc")}</span>
            <input aria-label={t("compose.fieldCc")} value={ccText} placeholder={t("compose.ccPlaceholder")} onChange={(e) => { touch(); setCcText(e.target.value); }} />
          </label>
        )}
        <label className="composer-row">
          <span>{t("compose.fieldSubject")}</span>
          <input aria-label={t("compose.fieldSubject")} autoFocus={FIRST_FIELD[mode] === "subject"} value={subject} placeholder={t("compose.subjectPlaceholder")} onChange={(e) => { touch(); setSubject(e.target.value); }} />
        </label>
        <RichEditor
          valueHtml={html}
          disabled={locked}
          autoFocus={FIRST_FIELD[mode] === "body"}
          typedBefore={takeTyping}
          controls={editor}
          onChange={(h, plain) => {
            touch();
            setHtml(h);
            setText(plain);
          }}
        />
        <Attachments attachments={files.attachments} existing={existing} remove={files.remove} />
      </fieldset>
      {files.sourceSheet && <SourceSheet pick={files.pickFrom} close={files.closeSheet} />}
    </Modal>
  );
}

interface FooterProps {
  life: Life;
  countdown: number;
  locked: boolean;
  onUndo: () => void;
  onAttach: () => void;
  onSend: () => void;
}

/** Inside the undo window the countdown and Undo; else the draft's status, Attach and Send. */
function Footer({ life, countdown, locked, onUndo, onAttach, onSend }: FooterProps) {
  const { t } = useLang();
  const { phase, draft } = life;
  if (phase.name === "pending" || phase.name === "withdrawing" || phase.name === "handedOver") {
    return (
      <>
        <span className="badge" role="status">{t("compose.sendingCountdown", { sec: countdown })}</span>
        <Button onClick={onUndo}>{t("common.undo")}</Button>
      </>
    );
  }
  return (
    <>
      {draft !== "idle" && (
        <span className="draft-status" role="status">
          <Icon name="check" size={14} /> {t(draft === "saving" ? "compose.draftSaving" : "compose.draftSaved")}
        </span>
      )}
      <Button icon="attachment" onClick={onAttach} disabled={locked}>{t("compose.attach")}</Button>
      <Button variant="primary" loading={phase.name === "sending"} onClick={onSend}>{t("common.send")}</Button>
    </>
  );
}

interface FromRowProps {
  accounts: readonly Account[];
  account: Account | undefined;
  accountId: string | null;
  alias: string | null;
  choose: (accountId: string | null, alias: string | null) => void;
}

/** Every account, and after each its aliases; the chosen one's avatar beside. */
function FromRow({ accounts, account, accountId, alias, choose }: FromRowProps) {
  const { t } = useLang();
  return (
    <label className="composer-row">
      <span>{t("compose.fieldFrom")}</span>
      {account && <Avatar name={account.displayName || account.email} address={account.email} size={24} />}
      <select
        aria-label={t("compose.fieldFrom")}
        disabled={!accountId}
        value={`${accountId ?? ""}|${alias ?? ""}`}
        onChange={(e) => {
          const [acc, al] = e.target.value.split("|");
          choose(acc || null, al || null);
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
  );
}

interface AttachmentsProps {
  attachments: readonly NewAttachment[];
  existing: readonly Attachment[];
  remove: (index: number) => void;
}

/** The new files, each removable; the edited draft's own files, shown only. */
function Attachments({ attachments, existing, remove }: AttachmentsProps) {
  const { t } = useLang();
  return (
    <>
      {attachments.map((a, i) => (
        <div className="attachment-row" key={`${a.filename}-${i}`}>
          <span>{a.filename}</span>
          <span>{formatFileSize(a.size)}</span>
          <button type="button" aria-label={t("compose.removeAttachment", { name: a.filename })} onClick={() => remove(i)}>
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
    </>
  );
}

/** A narrow window's question before the file dialog: a photo or a file. */
function SourceSheet({ pick, close }: { pick: (mode: PickerMode) => void; close: () => void }) {
  const { t } = useLang();
  return (
    <Modal title={t("compose.chooseSource")} onClose={close} sheet>
      <div className="source-sheet">
        <Button fullWidth icon="image" onClick={() => pick("image")}>{t("compose.sourcePhoto")}</Button>
        <Button fullWidth icon="attachment" onClick={() => pick("document")}>{t("compose.sourceFile")}</Button>
        <Button variant="tertiary" fullWidth onClick={close}>{t("common.cancel")}</Button>
      </div>
    </Modal>
  );
}
