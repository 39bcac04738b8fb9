import type { Attachment } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";
import { Modal } from "../widgets/Modal";

/**
 * What a tap on an attachment offers on a phone, where a row has no room for
 * two buttons: a sheet with Open and Download. The sheet stays while its
 * command runs, with a spinner on it, and goes once the command is over.
 */
export function AttachmentSheet({
  attachment,
  busy,
  onOpen,
  onDownload,
  onClose,
}: {
  attachment: Attachment;
  busy: "open" | "download" | null;
  onOpen: () => void;
  onDownload: () => void;
  onClose: () => void;
}) {
  const { t } = useLang();
  const running = busy !== null;
  return (
    <Modal title={attachment.filename} onClose={() => !running && onClose()}>
      <div className="attachment-sheet">
        <p className="attachment-size">{attachment.sizeLabel}</p>
        <Button variant="primary" fullWidth loading={busy === "open"} disabled={running} onClick={onOpen}>
          {t("messageCard.open")}
        </Button>
        <Button fullWidth icon="download" loading={busy === "download"} disabled={running} onClick={onDownload}>
          {t("messageCard.download")}
        </Button>
        <Button variant="tertiary" fullWidth disabled={running} onClick={onClose}>
          {t("common.cancel")}
        </Button>
      </div>
    </Modal>
  );
}
