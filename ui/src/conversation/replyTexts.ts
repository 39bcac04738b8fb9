// The unsent quick-reply text of each conversation, kept as long as the
// window lives: going to another conversation or screen and back finds the
// text as it was left. It goes when it is sent or emptied. The conversation
// view is unmounted on the drafts and outbox screens and when the layout
// changes, so the texts live outside it.
const texts = new Map<string, string>();
// The quick reply showing a text follows it here, so that a key typed into
// it renders the quick reply alone and not the conversation around it.
const watchers = new Set<() => void>();

export function replyTextOf(conversationId: string): string {
  return texts.get(conversationId) ?? "";
}

export function setReplyTextOf(conversationId: string, text: string): void {
  if (text === "") texts.delete(conversationId);
  else texts.set(conversationId, text);
  for (const w of [...watchers]) w();
}

/** Changes the text of `conversationId` from what it is now. */
export function changeReplyText(conversationId: string, next: (current: string) => string): void {
  setReplyTextOf(conversationId, next(replyTextOf(conversationId)));
}

export function watchReplyTexts(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}
