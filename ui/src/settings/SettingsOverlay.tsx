// Stand-in until this overlay lands.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Modal } from "../widgets/Modal";

export function SettingsOverlay({ accountId }: { accountId?: string | undefined }) {
  const { t } = useLang();
  const { closeOverlay } = useApp();
  return (
    <Modal title={t("common.settings")} onClose={closeOverlay}>
      <div data-overlay="SettingsOverlay" data-account-id={accountId} />
    </Modal>
  );
}
