import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";
import { Modal } from "../widgets/Modal";
import { describeLink } from "./links";

export function LinkConfirm({ href, onCancel, onOpen }: { href: string; onCancel: () => void; onOpen: () => void }) {
  const { t } = useLang();
  const d = describeLink(href);
  return (
    <Modal
      title={t("messageBody.openLink")}
      onClose={onCancel}
      footer={
        <>
          <Button onClick={onCancel} autoFocus>{t("common.cancel")}</Button>
          <Button variant="primary" onClick={onOpen}>{t("messageBody.openHost", { host: d.host })}</Button>
        </>
      }
    >
      <p className="link-host">{d.host}</p>
      {d.path && <p className="link-path mono">{d.path}</p>}
      <p>{t("messageBody.linkWarning")}</p>
      {d.insecure && <p role="alert">{t("messageBody.linkInsecure")}</p>}
      {d.punycode && <p role="alert">{t("messageBody.linkPunycode")}</p>}
    </Modal>
  );
}
