// The unsent quick-reply text of each conversation, kept as long as the
// window lives: going to another conversation or screen and back finds the
// text as it was left. It goes when it is sent or emptied. The conversation
// view is unmounted on the drafts and outbox screens and when the layout
// changes, so the texts live outside it.
const texts = new Map<string, string>();

export function replyTextOf(conversationId: string): string {
  return texts.get(conversationId) ?? "";
}

export function setReplyTextOf(conversationId: string, text: string): void {
  if (text === "") texts.delete(conversationId);
  else texts.set(conversationId, text);
}
