// Which messages of a conversation a move takes. A conversation spans
// folders (the inbox, Sent, the user's own folders), and a move is made from
// one place: archiving from the inbox must not empty the user's Sent mail or
// their folders into Archive.
import type { Message } from "../bridge/types";

export type Verb = "archived" | "unarchived" | "spam" | "notSpam" | "deleted" | "restored";

/** Where a move is made from: the folder shown, or null for a list of every conversation. */
export interface MovePlace {
  folderId: string | null;
}

// Outside a folder, the special folder each verb takes messages out of;
// null takes every message (a delete removes the whole conversation).
const SOURCE_OUTSIDE_FOLDERS: Record<Verb, string | null> = {
  archived: "inbox",
  spam: "inbox",
  unarchived: "archive",
  notSpam: "junk",
  restored: "trash",
  deleted: null,
};

// What the user wrote or is writing is never archived or marked as spam.
const NEVER_FILED = new Set(["sent", "drafts"]);

/**
 * The ids of the messages a move applies to. With a place, only the messages
 * of that folder (or, outside folders, of the verb's source folder) go;
 * without one (a single message the user picked) every message given goes.
 * Spam verdicts are about what others sent: the user's own copies stay.
 */
export function moveTargets(verb: Verb, messages: readonly Message[], place?: MovePlace): string[] {
  let chosen = messages;
  if (place) {
    const source = SOURCE_OUTSIDE_FOLDERS[verb];
    if (place.folderId !== null) chosen = chosen.filter((m) => m.folderId === place.folderId);
    else if (source !== null) chosen = chosen.filter((m) => m.folderSpecialUse === source);
    if (verb === "archived" || verb === "spam") chosen = chosen.filter((m) => !NEVER_FILED.has(m.folderSpecialUse ?? ""));
  }
  if (verb === "spam" || verb === "notSpam") chosen = chosen.filter((m) => !m.outgoing);
  return chosen.map((m) => m.id);
}

/** The place of a list or conversation view by its scope. */
export function movePlace(scope: { kind: string; folderId?: string | undefined }): MovePlace {
  return { folderId: scope.kind === "folder" ? (scope.folderId ?? null) : null };
}
