// Stand-in until this overlay lands.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Modal } from "../widgets/Modal";

export function FeedbackOverlay() {
  const { t } = useLang();
  const { closeOverlay } = useApp();
  return (
    <Modal title={t("statusBar.feedback")} onClose={closeOverlay}>
      <div data-overlay="FeedbackOverlay" />
    </Modal>
  );
}
