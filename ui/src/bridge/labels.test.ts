import { afterAll, describe, expect, test } from "vitest";
import { formatFileSize, relativeLabel, timeLabel } from "./labels";

const zone = process.env.TZ;
afterAll(() => {
  process.env.TZ = zone;
});

// Local wall-clock instants in the zone the case names.
function at(tz: string, [y, mo, d, h, mi]: readonly number[]): number {
  process.env.TZ = tz;
  return new Date(y!, mo! - 1, d!, h!, mi!).getTime();
}

describe("labels", () => {
  test.each([
    // zone, then, now, label
    ["Europe/Moscow", [2026, 12, 15, 23, 59], [2026, 12, 16, 0, 1], "Вчера"],
    ["Europe/Moscow", [2026, 12, 16, 0, 0], [2026, 12, 16, 23, 59], "00:00"],
    ["Europe/Moscow", [2026, 12, 16, 9, 5], [2026, 12, 16, 9, 6], "09:05"],
    ["Europe/Moscow", [2026, 12, 17, 9, 5], [2026, 12, 16, 9, 6], "09:05"],
    ["Europe/Moscow", [2026, 12, 14, 12, 0], [2026, 12, 16, 12, 0], "Пн"],
    ["Europe/Moscow", [2026, 12, 10, 12, 0], [2026, 12, 16, 12, 0], "Чт"],
    ["Europe/Moscow", [2026, 12, 9, 12, 0], [2026, 12, 16, 12, 0], "9 дек"],
    ["Europe/Moscow", [2026, 5, 1, 12, 0], [2026, 12, 16, 12, 0], "1 мая"],
    // Across the spring and autumn clock changes the day count stays whole.
    ["Europe/Berlin", [2026, 3, 28, 23, 30], [2026, 3, 29, 0, 30], "Вчера"],
    ["Europe/Berlin", [2026, 3, 23, 12, 0], [2026, 3, 29, 12, 0], "Пн"],
    ["Europe/Berlin", [2026, 3, 22, 12, 0], [2026, 3, 29, 12, 0], "22 мар"],
    ["Europe/Berlin", [2026, 10, 24, 23, 30], [2026, 10, 25, 23, 30], "Вчера"],
    ["Europe/Berlin", [2026, 10, 19, 0, 0], [2026, 10, 25, 23, 59], "Пн"],
    ["America/New_York", [2026, 11, 1, 1, 30], [2026, 11, 1, 23, 0], "01:30"],
  ] as const)("%s: %j read at %j is %j", (tz, then, now, label) => {
    const t = at(tz, then);
    const n = at(tz, now);
    expect(relativeLabel(t, n)).toBe(label);
  });

  test.each([[0], [null], [undefined]])("no time (%j) gives no label", (v) => {
    expect(relativeLabel(v)).toBe("");
    expect(timeLabel(v)).toBe("");
  });

  test.each([
    [0, "0 Б"],
    [1023, "1023 Б"],
    [1024, "1 КБ"],
    [1535, "1 КБ"],
    [1536, "2 КБ"],
    [1048575, "1024 КБ"],
    [1048576, "1.0 МБ"],
    [5 * 1048576 + 104858, "5.1 МБ"],
  ])("%i bytes read %j", (n, label) => expect(formatFileSize(n)).toBe(label));
});
