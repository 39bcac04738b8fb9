import type { Lang, T } from "../i18n/t";

const UNITS = ["units.b", "units.kb", "units.mb", "units.gb"] as const;

/** A byte count for people: binary steps, the language's number style. */
export function formatByteSize(bytes: number, t: T, lang: Lang): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return `0 ${t(UNITS[0])}`;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  // 1023.95 KB would print as "1024 KB"; show it as the next unit instead.
  if ((unit === 1 || unit === 2) && Math.round(value * 10) / 10 >= 1024) {
    value /= 1024;
    unit++;
  }
  const text = new Intl.NumberFormat(lang, { maximumFractionDigits: unit === 0 ? 0 : 1 }).format(value);
  return `${text} ${t(UNITS[unit]!)}`;
}
