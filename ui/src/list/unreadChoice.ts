// Which message marking a conversation unread from the list takes. Unread
// says what is still to be read: the newest message someone else wrote,
// within what the list shows. Marking every message would make the
// conversation's archived history unread on the server, where the row shows
// none of it.
import type { Message } from "../bridge/types";
import type { MovePlace } from "./moveChoice";

// Outside a folder the list shows, and counts unread, only mail outside these.
const HIDDEN = new Set(["junk", "trash", "archive"]);

/** The id of the newest incoming message of the list's place (none when there is none). */
export function unreadTarget(messages: readonly Message[], place: MovePlace): string[] {
  let newest: Message | undefined;
  for (const m of messages) {
    if (m.outgoing || m.folderId === undefined) continue;
    const inPlace = place.folderId !== null ? m.folderId === place.folderId : !HIDDEN.has(m.folderSpecialUse ?? "");
    // Of equal dates, the later in the conversation's order.
    if (inPlace && (!newest || m.date >= newest.date)) newest = m;
  }
  return newest ? [newest.id] : [];
}
