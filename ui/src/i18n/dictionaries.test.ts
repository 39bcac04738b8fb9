import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import en from "./en.json";
import ru from "./ru.json";
import { fill, lookup, type Dictionary } from "./t";

const SECTIONS = [
  "units", "common", "rail", "folders", "conversationList", "conversationRow", "outbox", "drafts", "statusBar",
  "settings", "search", "onboarding", "identityCard", "identity", "conversation", "richEditor", "messageBody",
  "messageCard", "compose", "feedback", "update", "sync",
];
const PLACEHOLDERS = new Set([
  "count", "n", "name", "alias", "size", "version", "max", "plan", "status", "until", "at", "host", "path", "ok",
  "total", "list", "label", "address", "subject", "sec",
]);
const FAMILIES = ["rail.unreadCount", "messageCard.savedAll", "messageCard.exportedAll"];
const SUFFIX = { ru: ["_one", "_few", "_many"], en: ["_one", "_other"] };

function entries(d: Dictionary, prefix = ""): [string, string][] {
  return Object.entries(d).flatMap(([k, v]) =>
    typeof v === "string" ? [[prefix + k, v] as [string, string]] : entries(v, `${prefix}${k}.`),
  );
}
const ruEntries = entries(ru);
const enEntries = entries(en);
const pluralOf = (key: string) => FAMILIES.find((f) => key.startsWith(f + "_"));
const placeholders = (text: string) => [...text.matchAll(/\{\{([A-Za-z0-9_]+)\}\}/g)].map((m) => m[1]!).sort();

describe("the dictionaries", () => {
  it("have their sections in order and their sizes", () => {
    expect(Object.keys(ru)).toEqual(SECTIONS);
    expect(Object.keys(en)).toEqual(SECTIONS);
    expect(ruEntries).toHaveLength(471);
    expect(enEntries).toHaveLength(468);
    expect(new Set([...ruEntries, ...enEntries].map(([k]) => k)).size).toBe(474);
  });

  it("hold keys of two to four parts, the same ones in the same order but for plurals", () => {
    for (const [k] of [...ruEntries, ...enEntries]) {
      const parts = k.split(".").length;
      expect(parts, k).toBeGreaterThanOrEqual(2);
      expect(parts, k).toBeLessThanOrEqual(4);
    }
    const plain = (list: [string, string][]) => list.map(([k]) => k).filter((k) => !pluralOf(k));
    expect(plain(enEntries)).toEqual(plain(ruEntries));
  });

  it("have exactly the three plural families with their languages' suffixes", () => {
    for (const [lang, list] of [["ru", ruEntries], ["en", enEntries]] as const) {
      const variants = list.map(([k]) => k).filter((k) => /_(one|few|many|other)$/.test(k));
      expect(variants.sort()).toEqual(FAMILIES.flatMap((f) => SUFFIX[lang].map((s) => f + s)).sort());
      for (const f of FAMILIES) expect(lookup(lang === "ru" ? ru : en, f)).toBeUndefined();
    }
  });

  it("use the same known placeholders in both languages", () => {
    const enMap = new Map(enEntries);
    for (const [k, text] of ruEntries) {
      for (const p of placeholders(text)) expect(PLACEHOLDERS.has(p), `${k}: ${p}`).toBe(true);
      const family = pluralOf(k);
      const other = family ? enMap.get(family + "_other") : enMap.get(k);
      expect(placeholders(other!), k).toEqual(placeholders(text));
    }
  });

  it("leave no unfilled braces once every placeholder has a value", () => {
    for (const [k, text] of [...ruEntries, ...enEntries]) {
      const vars = Object.fromEntries(placeholders(text).map((p) => [p, "x"]));
      expect(fill(text, vars), k).not.toContain("{{");
      expect(fill(text, vars), k).not.toContain("}}");
    }
  });

  it("keep their typography", () => {
    expect(lookup(ru, "rail.syncingToast")).toBe("Синхронизирую «{{name}}»…");
    expect(lookup(en, "settings.saveFailed")).toBe("Couldn’t save settings");
    expect(lookup(en, "sync.passwordHint")).toContain("We don't know it");
    expect(lookup(en, "settings.account.aliasesHint")).toContain("“me”");
    expect(lookup(ru, "settings.account.avatarBadType")).toBe("Неверный формат — поддерживаются PNG, JPEG, WebP");
    expect(lookup(ru, "settings.account.aliasPlaceholder")).toMatch(/^[a-z0-9.]+@example\.com$/);
    for (const d of [ru, en]) {
      const hint = lookup(d, "settings.about.checkUpdatesHint")!;
      expect(hint).toContain("{{host}}");
    }
    expect(lookup(ru, "settings.about.checkUpdatesHint")).toMatch(/ Больше ничего не передаётся: ни адресов, ни статистики\.$/);
    expect(lookup(en, "settings.about.checkUpdatesHint")).toMatch(/ Nothing else is sent: no addresses, no statistics\.$/);
  });
});

// Screens still to be built; their sections are not yet used by any source.
const PENDING_SECTIONS = new Set([
  "units", "common", "conversationList", "conversationRow", "outbox", "drafts", "settings", "search", "onboarding", "identityCard",
  "identity", "messageBody", "messageCard", "compose", "feedback", "sync",
]);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

describe("the sources", () => {
  const src = resolve(import.meta.dirname, "..");
  const literal = new RegExp(`["'\`]((?:${SECTIONS.join("|")})\\.[A-Za-z0-9_.]+)["'\`]`, "g");
  const used = new Set<string>();
  for (const file of sources(src)) {
    for (const m of readFileSync(file, "utf8").matchAll(literal)) used.add(m[1]!);
  }

  it("name only keys that both dictionaries have", () => {
    expect(used.size).toBeGreaterThan(0);
    for (const key of used) {
      const family = FAMILIES.includes(key);
      for (const d of [ru, en]) {
        const ok = family ? lookup(d, key + "_one") !== undefined : lookup(d, key) !== undefined;
        expect(ok, key).toBe(true);
      }
    }
  });

  it("use every key of the sections they own", () => {
    for (const [k] of ruEntries) {
      const section = k.split(".")[0]!;
      if (PENDING_SECTIONS.has(section) || k.startsWith("messageCard.exportedAll")) continue;
      const key = pluralOf(k) ?? k;
      expect(used.has(key), key).toBe(true);
    }
  });
});
