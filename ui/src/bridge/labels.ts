// Labels the bridge puts on its models. They are Russian whatever the
// interface language, and built from fixed tables rather than Intl so that
// every web view writes them alike.
const WEEKDAYS = ["Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"];
const MONTHS = ["янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"];
const DAY_MS = 86_400_000;

const two = (n: number) => String(n).padStart(2, "0");

export function timeLabel(epochMs: number | null | undefined): string {
  if (!epochMs) return "";
  const d = new Date(epochMs);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The local calendar day of an instant, counted from 1970-01-01: whole days
// whatever the clock changes between two instants. One Date per instant;
// the list labels a hundred thousand rows at a time.
function localDay(d: Date): number {
  return Math.floor((d.getTime() - d.getTimezoneOffset() * 60_000) / DAY_MS);
}

// A list labels all its rows against one "now": its day is worked out once.
let dayOf = { now: NaN, day: 0 };

export function relativeLabel(epochMs: number | null | undefined, now: number = Date.now()): string {
  if (!epochMs) return "";
  if (dayOf.now !== now) dayOf = { now, day: localDay(new Date(now)) };
  const d = new Date(epochMs);
  const days = dayOf.day - localDay(d);
  if (days <= 0) return `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (days === 1) return "Вчера";
  if (days < 7) return WEEKDAYS[d.getDay()]!;
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} Б`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} КБ`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} МБ`;
}
