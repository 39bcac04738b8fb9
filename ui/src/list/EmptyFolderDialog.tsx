import { useState } from "react";
import { backend } from "../bridge/backend";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Modal } from "../widgets/Modal";

/** Asks before emptying the trash or the spam folder; it cannot close while the folder empties. */
export function EmptyFolderDialog({
  accountId,
  folderId,
  junk,
  onClose,
  onEmptied,
}: {
  accountId: string | undefined;
  folderId: string | undefined;
  junk: boolean;
  onClose: () => void;
  /** Called once the folder is empty, before the dialog says so. */
  onEmptied: () => void;
}) {
  const { t } = useLang();
  const toast = useToast();
  const [running, setRunning] = useState(false);
  const confirm = async () => {
    if (!accountId || !folderId) return;
    setRunning(true);
    try {
      await backend.emptyFolder(accountId, folderId);
      onEmptied();
      toast.show({ text: t("conversationList.emptied") });
    } catch {
      setRunning(false);
      toast.show({ text: t("conversationList.emptyFailed") });
    }
  };
  return (
    <Modal
      title={t("conversationList.emptyFolder")}
      onClose={() => !running && onClose()}
      footer={
        <>
          <Button disabled={running} onClick={onClose} autoFocus>{t("common.cancel")}</Button>
          <Button variant="danger" disabled={running} onClick={() => void confirm()}>{t("conversationList.emptyConfirm")}</Button>
        </>
      }
    >
      <p>{t(junk ? "conversationList.emptySpamWarning" : "conversationList.emptyTrashWarning")}</p>
    </Modal>
  );
}
