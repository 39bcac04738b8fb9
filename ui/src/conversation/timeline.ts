// The timeline's walk: a date divider where the local day changes, a thread
// divider where the subject changes, then the card.
import type { Message } from "../bridge/types";

export type TimelineItem =
  | { kind: "date"; key: string; text: string }
  | { kind: "thread"; key: string; subject: string }
  | { kind: "message"; key: string; message: Message };

function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function dateDividerText(ms: number, lang: "ru" | "en"): string {
  const d = new Date(ms);
  const weekday = d.toLocaleDateString(lang === "ru" ? "ru-RU" : "en-US", { weekday: "long" });
  const dd = String(d.getDate()).padStart(2, "0");
  const mm = String(d.getMonth() + 1).padStart(2, "0");
  return `${weekday.charAt(0).toUpperCase()}${weekday.slice(1)}, ${dd}.${mm}.${d.getFullYear()}`;
}

export function buildTimeline(messages: readonly Message[], lang: "ru" | "en"): TimelineItem[] {
  const out: TimelineItem[] = [];
  let lastDay: string | null = null;
  let prevSubject: string | null = null;
  messages.forEach((m, i) => {
    if (Number.isFinite(m.date) && m.date > 0) {
      const day = dayKey(m.date);
      if (day !== lastDay) out.push({ kind: "date", key: `d-${m.id}`, text: dateDividerText(m.date, lang) });
      lastDay = day;
    }
    if (i === 0 ? m.threadSubject !== "" : m.threadSubject !== prevSubject) {
      out.push({ kind: "thread", key: `t-${m.id}`, subject: m.threadSubject });
    }
    prevSubject = m.threadSubject;
    out.push({ kind: "message", key: m.id, message: m });
  });
  return out;
}

/**
 * Whether the view shows the messages in spam and trash: in those scopes, and
 * wherever nothing else is left to show (a search hit in Trash opened from
 * another scope would otherwise be a blank pane).
 */
export function showsSpamTrash(messages: readonly Message[], spamTrashScope: boolean): boolean {
  return spamTrashScope || (messages.length > 0 && messages.every((m) => m.inSpamTrash));
}

/** The message opened on arrival: the last one outside spam and trash, unless the view shows those. */
export function lastVisible(messages: readonly Message[], spamTrashScope: boolean): Message | undefined {
  const all = showsSpamTrash(messages, spamTrashScope);
  for (let i = messages.length - 1; i >= 0; i--) {
    if (all || !messages[i]!.inSpamTrash) return messages[i];
  }
  return undefined;
}

/** How many timeline items a conversation opens with, and how many more each reveal adds. */
export const TIMELINE_WINDOW = 200;

/**
 * Where the rendered part of the timeline starts. `anchor` is the key of the
 * first message already rendered (null: just opened), `more` the items to add
 * above it, `tail` how many a window opened at the end holds. Dividers stay with the message they head: the start never falls
 * between a message and the dividers before it.
 */
export function windowStart(items: readonly TimelineItem[], anchor: string | null, more = 0, tail = TIMELINE_WINDOW): number {
  const at = anchor === null ? -1 : items.findIndex((item) => item.kind === "message" && item.key === anchor);
  let start = Math.max(0, (at < 0 ? items.length - tail : at) - more);
  while (start > 0 && items[start - 1]!.kind !== "message") start--;
  return start;
}

/** The key of the first message at or after `start`: the anchor a window keeps while items come and go. */
export function anchorAt(items: readonly TimelineItem[], start: number): string | null {
  for (let i = start; i < items.length; i++) if (items[i]!.kind === "message") return items[i]!.key;
  return null;
}
