// Stand-in until this screen lands: the column with its header.
import { ListHeader } from "./ListHeader";

export function OutboxScreen({ onMenu }: { onMenu?: (() => void) | undefined }) {
  return (
    <section className="list-column" data-screen="OutboxScreen">
      <ListHeader onMenu={onMenu} />
    </section>
  );
}
