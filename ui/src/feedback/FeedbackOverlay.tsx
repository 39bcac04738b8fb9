// A suggestion or a problem report with up to five screenshots. Most texts
// here are fixed Russian texts; they stay Russian in both languages.
import { useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import { readAsDataUrl } from "../account/avatar";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { Modal } from "../widgets/Modal";
import "./feedback.css";

export const MAX_IMAGES = 5;
export const MAX_IMAGE_BYTES = 10_485_760;
const NOT_CONFIGURED = new Set(["feedback-not-configured", "feedback-web-unsupported"]);

type Kind = "idea" | "problem";
type Phase = "form" | "sending" | "done" | "error" | "not-configured";
interface Attached {
  n: number;
  name: string;
  mime: string;
  dataUrl: string;
}

const KINDS: { kind: Kind; label: string; icon: "bulb" | "warning"; wire: string; placeholder: string }[] = [
  { kind: "idea", label: "Предложение", icon: "bulb", wire: "suggestion", placeholder: "Что улучшить или добавить?" },
  { kind: "problem", label: "Проблема", icon: "warning", wire: "bug", placeholder: "Что пошло не так? Как воспроизвести?" },
];

/** What the sending came to: thanks, or a failure (with a retry) or a build that cannot send. */
function FeedbackResult({ phase, onRetry, onClose }: { phase: "done" | "error" | "not-configured"; onRetry: () => void; onClose: () => void }) {
  const { t } = useLang();
  if (phase === "done") {
    return (
      <Modal title="Спасибо" onClose={onClose}>
        <div className="fb-result">
          <span className="fb-circle ok"><Icon name="check" size={28} /></span>
          <div className="fb-result-title">Спасибо за помощь!</div>
          <p className="fb-result-text">Мы прочитаем каждое сообщение и учтём его в развитии.</p>
          <Button variant="primary" onClick={onClose}>Готово</Button>
        </div>
      </Modal>
    );
  }
  const failed = phase === "error";
  return (
    <Modal title="Хочу предложить" onClose={onClose}>
      <div className="fb-result">
        <span className={`fb-circle ${failed ? "bad" : "neutral"}`}><Icon name="warning" size={28} /></span>
        <div className="fb-result-title">{t(failed ? "feedback.errorTitle" : "feedback.notConfiguredTitle")}</div>
        <p className="fb-result-text">{t(failed ? "feedback.errorText" : "feedback.notConfiguredText")}</p>
        <div className="fb-result-actions">
          {failed && <Button onClick={onRetry}>{t("common.retry")}</Button>}
          <Button variant="primary" onClick={onClose}>{t("common.close")}</Button>
        </div>
      </div>
    </Modal>
  );
}

export function FeedbackOverlay() {
  const { t } = useLang();
  const { closeOverlay } = useApp();
  const [kind, setKind] = useState<Kind>("idea");
  const [text, setText] = useState("");
  const [images, setImagesState] = useState<Attached[]>([]);
  // Passes run one after another against the list as it stands, so two
  // quick picks cannot both fill the same free places.
  const held = useRef<Attached[]>([]);
  const passes = useRef<Promise<void>>(Promise.resolve());
  const setImages = (next: Attached[]) => {
    held.current = next;
    setImagesState(next);
  };
  const [warning, setWarning] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>("form");
  const counter = useRef(0);
  const picker = useRef<HTMLInputElement>(null);
  const sending = phase === "sending";
  const textArea = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    textArea.current?.focus();
  }, []);

  const addFiles = async (files: File[]) => {
    setWarning(null);
    const taken: Attached[] = [];
    let overflow = false;
    let tooBig = false;
    for (const file of files) {
      if (!file.type.startsWith("image/")) continue;
      if (held.current.length + taken.length >= MAX_IMAGES) {
        overflow = true;
        break;
      }
      if (file.size > MAX_IMAGE_BYTES) {
        tooBig = true;
        continue;
      }
      try {
        taken.push({ n: ++counter.current, name: file.name, mime: file.type, dataUrl: await readAsDataUrl(file) });
      } catch {
        tooBig = true;
      }
    }
    setImages([...held.current, ...taken]);
    if (overflow) setWarning(t("feedback.limitCount", { max: MAX_IMAGES }));
    else if (tooBig) setWarning(t("feedback.limitSize"));
  };

  const send = async () => {
    if (!text.trim() || sending) return;
    setPhase("sending");
    try {
      const wire = KINDS.find((k) => k.kind === kind)!.wire;
      const payload = images.map((i) => ({ name: i.name, mime: i.mime, dataB64: i.dataUrl.slice(i.dataUrl.indexOf(",") + 1) }));
      await backend.submitFeedback(wire, text.trim(), null, payload);
      setPhase("done");
    } catch (e) {
      const code = typeof e === "string" ? e : e instanceof Error ? e.message : "";
      setPhase(NOT_CONFIGURED.has(code) ? "not-configured" : "error");
    }
  };

  if (phase === "done" || phase === "error" || phase === "not-configured") return <FeedbackResult phase={phase} onRetry={() => void send()} onClose={closeOverlay} />;

  const current = KINDS.find((k) => k.kind === kind)!;
  return (
    <Modal
      title="Хочу предложить"
      onClose={closeOverlay}
      footer={
        <>
          <span className="fb-note">Отправим команде Ostrakon.</span>
          <Button variant="primary" icon="send" loading={sending} disabled={!text.trim()} onClick={() => void send()}>
            {sending ? "Отправляем…" : "Отправить"}
          </Button>
        </>
      }
    >
      <div className="fb-form">
        <div className="fb-field">
          <span className="fb-label" id="fb-kind">Тема</span>
          <div className="fb-kinds" role="group" aria-labelledby="fb-kind">
            {KINDS.map((k) => (
              <button key={k.kind} type="button" className={`fb-kind${k.kind === kind ? " on" : ""}`} aria-pressed={k.kind === kind} disabled={sending} onClick={() => setKind(k.kind)}>
                <Icon name={k.icon} size={18} />
                {k.label}
              </button>
            ))}
          </div>
        </div>
        <div className="fb-field">
          <label className="fb-label" htmlFor="fb-text">Сообщение</label>
          <textarea ref={textArea} id="fb-text" className="reading" rows={5} placeholder={current.placeholder} value={text} disabled={sending} onChange={(e) => setText(e.target.value)} />
        </div>
        <div className="fb-field">
          <span className="fb-label">Скриншоты</span>
          <div className="fb-thumbs">
            {images.map((i) => (
              <div key={i.n} className="fb-thumb">
                <img src={i.dataUrl} alt={i.name} />
                <button type="button" className="fb-remove" aria-label={`Убрать ${i.name}`} onClick={() => setImages(held.current.filter((x) => x.n !== i.n))}>
                  <Icon name="close" size={12} />
                </button>
              </div>
            ))}
            {images.length < MAX_IMAGES && (
              <button type="button" className="fb-add" disabled={sending} onClick={() => picker.current?.click()}>
                <Icon name="image" size={20} />
                Добавить
              </button>
            )}
            <input
              ref={picker}
              type="file"
              accept="image/*"
              multiple
              hidden
              data-testid="feedback-files"
              onChange={(e) => {
                const files = Array.from(e.target.files ?? []);
                e.target.value = "";
                passes.current = passes.current.then(() => addFiles(files));
              }}
            />
          </div>
          {warning && <div className="fb-warning" role="alert">{warning}</div>}
          <div className="settings-hint">{t("feedback.screenshotsHint", { max: MAX_IMAGES })}</div>
        </div>
      </div>
    </Modal>
  );
}
