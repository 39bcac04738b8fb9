// Stand-in until this screen lands: the column with its header.
import { ListHeader } from "./ListHeader";

export function DraftsScreen({ onMenu }: { onMenu?: (() => void) | undefined }) {
  return (
    <section className="list-column" data-screen="DraftsScreen">
      <ListHeader onMenu={onMenu} />
    </section>
  );
}
