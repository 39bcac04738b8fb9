// Stand-in until the composer lands: shows the overlay it was opened with.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import type { Overlay } from "../shell/state";
import { Modal } from "../widgets/Modal";

const TITLES = {
  new: "compose.titleNew",
  newTopic: "compose.titleNewTopic",
  reply: "compose.titleReply",
  replyAll: "compose.titleReplyAll",
  forward: "compose.titleForward",
  edit: "compose.editTitle",
} as const;

export function Composer({ overlay }: { overlay: Extract<Overlay, { kind: "compose" }> }) {
  const { t } = useLang();
  const { closeOverlay } = useApp();
  const p = overlay.prefill;
  return (
    <Modal title={t(TITLES[overlay.mode])} onClose={closeOverlay} size="lg">
      <div className="composer" data-mode={overlay.mode}>
        <output data-field="to">{p?.to.join(", ") ?? ""}</output>
        <output data-field="cc">{p?.cc.join(", ") ?? ""}</output>
        <output data-field="subject">{p?.subject ?? ""}</output>
      </div>
    </Modal>
  );
}
