// A card's attachments: Download all above two or more, and per file
// Download and Open (on a phone, a tap opens a sheet offering both).
import { useState } from "react";
import { backend } from "../bridge/backend";
import type { Attachment } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { failureText } from "../platform/ipc";
import { openFileDialog, saveFileDialog } from "../platform/dialog";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { AttachmentSheet } from "./AttachmentSheet";
import { saveName } from "./links";

function useAttachmentCommands() {
  const { t } = useLang();
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);
  const [sheet, setSheet] = useState<Attachment | null>(null);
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
  return { busy, sheet, setSheet, download, downloadAll, preview };
}

export function CardAttachments({ attachments, phone }: { attachments: Attachment[]; phone: boolean }) {
  const { t } = useLang();
  const { busy, sheet, setSheet, download, downloadAll, preview } = useAttachmentCommands();
  return (
    <>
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
                <Button size="sm" loading={busy === a.id} onClick={() => void download(a.id, a.filename)}>
                  {t("messageCard.download")}
                </Button>
                <Button size="sm" loading={busy === `open-${a.id}`} onClick={() => void preview(a.id, a.filename)}>
                  {t("messageCard.open")}
                </Button>
              </div>
            ),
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
    </>
  );
}
