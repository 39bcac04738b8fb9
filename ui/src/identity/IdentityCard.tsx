// Stand-in until this overlay lands.
import { useApp } from "../shell/AppProvider";
import { Modal } from "../widgets/Modal";

export function IdentityCard({ identityId }: { identityId?: string | undefined }) {
  const { closeOverlay } = useApp();
  return (
    <Modal title="Собеседник" onClose={closeOverlay}>
      <div data-overlay="IdentityCard" data-identity-id={identityId} />
    </Modal>
  );
}
