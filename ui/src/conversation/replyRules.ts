// The quick reply's small rules: the subject it sends, the body it shows
// before the engine lists the sent copy, and where an emoji goes.
import { escapeHtml } from "../compose/draft";

export const QUICK_EMOJI = [
  "👍", "🙏", "😊", "😂", "🔥", "✅", "❤️", "🎉", "👌", "🙌", "😉", "🤔",
  "👏", "💯", "⏳", "🚀", "📎", "👀", "😅", "🤝", "💪", "✍️", "📌", "⭐",
] as const;

export function replySubject(threadSubject: string): string {
  return /^re:/i.test(threadSubject.trim()) ? threadSubject : `Re: ${threadSubject}`;
}

/** The local card's body: the typed text as text, never as markup. */
export function quickReplyHtml(text: string): string {
  return `<p>${escapeHtml(text)}</p>`;
}

export function withEmoji(text: string, emoji: string): string {
  const gap = text === "" || text.endsWith(" ") ? "" : " ";
  return `${text}${gap}${emoji} `;
}

export function firstWord(name: string): string {
  return name.trim().split(/\s+/)[0] ?? "";
}
