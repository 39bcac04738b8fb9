// Stand-in until this screen lands: the column with its header.
import { ListHeader } from "./ListHeader";

export function ConversationList({ onMenu }: { onMenu?: (() => void) | undefined }) {
  return (
    <section className="list-column" data-screen="ConversationList">
      <ListHeader onMenu={onMenu} />
    </section>
  );
}
