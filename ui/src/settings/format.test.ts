import { describe, expect, test } from "vitest";
import { makeT, type Lang } from "../i18n/t";
import { formatByteSize } from "./format";

describe("formatByteSize", () => {
  test.each<[number, Lang, string]>([
    [0, "ru", "0 Б"],
    [-5, "en", "0 B"],
    [Number.NaN, "ru", "0 Б"],
    [Number.POSITIVE_INFINITY, "en", "0 B"],
    [1023, "en", "1,023 B"],
    [1536, "ru", "1,5 КБ"],
    [1536, "en", "1.5 KB"],
    [1023.95 * 1024, "en", "1 MB"],
    [1023.94 * 1024, "en", "1,023.9 KB"],
    [1023.96 * 1024 * 1024, "ru", "1 ГБ"],
    [5 * 1024 ** 4, "en", "5,120 GB"],
  ])("%d bytes in %s read %s", (bytes, lang, text) => {
    expect(formatByteSize(bytes, makeT(lang), lang)).toBe(text);
  });
});
