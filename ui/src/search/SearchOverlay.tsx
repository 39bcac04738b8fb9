// Stand-in until this overlay lands.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Modal } from "../widgets/Modal";

export function SearchOverlay() {
  const { t } = useLang();
  const { closeOverlay } = useApp();
  return (
    <Modal title={t("common.search")} onClose={closeOverlay}>
      <div data-overlay="SearchOverlay" />
    </Modal>
  );
}
