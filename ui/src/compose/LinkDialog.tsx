import { useState } from "react";
import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { Modal } from "../widgets/Modal";

const LINK_START = /^(https?:\/\/|mailto:)/i;

/**
 * The href a typed link may carry into a message: a web or mail address,
 * trimmed. Anything else (javascript:, data:, file:, a bare word) is refused,
 * since the recipient's client decides what such a link does.
 */
export function linkHref(typed: string): string | null {
  const href = typed.trim();
  if (!LINK_START.test(href)) return null;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  if (url.protocol === "mailto:") return url.pathname !== "" ? href : null;
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  return url.hostname !== "" ? href : null;
}

export function LinkDialog({ initialText, onInsert, onClose }: { initialText: string; onInsert: (text: string, href: string) => void; onClose: () => void }) {
  const { t } = useLang();
  const [text, setText] = useState(initialText);
  const [url, setUrl] = useState("https://");
  const href = linkHref(url);
  const insert = () => {
    if (href) onInsert(text.trim() === "" ? href : text, href);
  };
  return (
    <Modal
      title={t("richEditor.linkTitle")}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("common.cancel")}</Button>
          <Button variant="primary" disabled={!href} onClick={insert}>
            {t("richEditor.linkInsert")}
          </Button>
        </>
      }
    >
      <div className="link-dialog">
        <Field label={t("richEditor.linkText")} placeholder={t("richEditor.linkTextPlaceholder")} value={text} onChange={(e) => setText(e.target.value)} />
        <Field
          label={t("richEditor.linkUrl")}
          placeholder="https://"
          value={url}
          onChange={(e) => setUrl(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              insert();
            }
          }}
        />
      </div>
    </Modal>
  );
}
