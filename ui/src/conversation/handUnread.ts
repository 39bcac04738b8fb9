// The messages the person marked unread by hand, by conversation. The open
// conversation view reads its unread incoming messages by itself (after a
// moment, and on leaving) except these, wherever the mark was made: on a
// card, in the view's menu, or on the conversation's row in the list.
const marked = new Map<string, Set<string>>();

/** Records a hand mark: unread keeps the messages unread, read lets them be read again. */
export function recordHandMark(conversationId: string, ids: readonly string[], unread: boolean): void {
  let set = marked.get(conversationId);
  if (unread) {
    if (!set) marked.set(conversationId, (set = new Set()));
    for (const id of ids) set.add(id);
  } else if (set) {
    for (const id of ids) set.delete(id);
    if (set.size === 0) marked.delete(conversationId);
  }
}

export function isHandUnread(conversationId: string, id: string): boolean {
  return marked.get(conversationId)?.has(id) ?? false;
}

/** Opening a conversation reads it: earlier hand marks are forgotten. */
export function forgetHandMarks(): void {
  marked.clear();
}
