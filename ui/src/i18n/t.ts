// The translation runtime: nested dictionaries, plural suffixes and
// {{name}} placeholders. Russian is the default and the fallback.
import en from "./en.json";
import ru from "./ru.json";

export type Lang = "ru" | "en";
export type Dictionary = { [key: string]: string | Dictionary };
export type Vars = Record<string, unknown>;

export const LANGS: readonly Lang[] = ["ru", "en"];
export const DICTIONARIES: Record<Lang, Dictionary> = { ru, en };

export function pluralSuffix(lang: Lang, count: number): string {
  const n = Math.trunc(Math.abs(count));
  if (lang === "en") return n === 1 ? "_one" : "_other";
  const r = n % 10;
  const h = n % 100;
  if (r === 1 && h !== 11) return "_one";
  if (r >= 2 && r <= 4 && (h < 10 || h >= 20)) return "_few";
  return "_many";
}

export function lookup(dict: Dictionary, key: string): string | undefined {
  let node: string | Dictionary | undefined = dict;
  for (const part of key.split(".")) {
    if (node === undefined || typeof node === "string" || !Object.prototype.hasOwnProperty.call(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function fill(text: string, vars: Vars): string {
  return text.replace(/\{\{([A-Za-z0-9_]+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

export function translate(lang: Lang, key: string, vars?: Vars): string {
  const dict = DICTIONARIES[lang];
  let chosen = key;
  if (vars && typeof vars.count === "number" && Number.isFinite(vars.count)) {
    const candidate = key + pluralSuffix(lang, vars.count);
    if (lookup(dict, candidate) !== undefined) chosen = candidate;
  }
  const text = lookup(dict, chosen) ?? lookup(ru, chosen) ?? lookup(ru, key) ?? key;
  return vars ? fill(text, vars) : text;
}

export type T = (key: string, vars?: Vars) => string;

export function makeT(lang: Lang): T {
  return (key, vars) => translate(lang, key, vars);
}
