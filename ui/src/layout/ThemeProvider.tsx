import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { backend } from "../bridge/backend";
import { onSettingsChanged } from "../bridge/events";

export type ThemePref = "light" | "dark" | "system";
export type Density = "compact" | "cozy" | "spacious";
export type ReadingSize = "s" | "m" | "l";
export type Accent = "indigo" | "green" | "purple" | "rust" | "teal";

export const THEMES: readonly ThemePref[] = ["light", "dark", "system"];
export const DENSITIES: readonly Density[] = ["compact", "cozy", "spacious"];
export const READING_SIZES: readonly ReadingSize[] = ["s", "m", "l"];
export const ACCENTS: readonly Accent[] = ["indigo", "green", "purple", "rust", "teal"];

interface ThemeValue {
  pref: ThemePref;
  resolved: "light" | "dark";
  density: Density;
  readingSize: ReadingSize;
  accent: Accent;
  setPref(p: ThemePref): void;
  setDensity(d: Density): void;
  setReadingSize(r: ReadingSize): void;
  setAccent(a: Accent): void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === "string" && (list as readonly string[]).includes(v);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [pref, setPref] = useState<ThemePref>("system");
  const [density, setDensity] = useState<Density>("cozy");
  const [readingSize, setReadingSize] = useState<ReadingSize>("m");
  const [accent, setAccent] = useState<Accent>("indigo");
  const [dark, setDark] = useState(systemDark);

  const load = useCallback(async () => {
    try {
      const s = await backend.getSettings();
      // A value outside its set keeps what is shown.
      if (oneOf(THEMES, s.theme)) setPref(s.theme);
      if (oneOf(DENSITIES, s.density)) setDensity(s.density);
      if (oneOf(READING_SIZES, s.readingSize)) setReadingSize(s.readingSize);
      if (oneOf(ACCENTS, s.accent)) setAccent(s.accent);
    } catch {
      /* keep the current look */
    }
  }, []);

  useEffect(() => {
    void load();
    return onSettingsChanged(() => void load());
  }, [load]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(DARK_QUERY);
    const onChange = () => setDark(mq.matches);
    mq.addEventListener?.("change", onChange);
    return () => mq.removeEventListener?.("change", onChange);
  }, []);

  const resolved = pref === "system" ? (dark ? "dark" : "light") : pref;
  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-theme", resolved);
    root.setAttribute("data-density", density);
    root.setAttribute("data-reading-size", readingSize);
    root.setAttribute("data-accent", accent);
  }, [resolved, density, readingSize, accent]);

  const value = useMemo(
    () => ({ pref, resolved, density, readingSize, accent, setPref, setDensity, setReadingSize, setAccent }) as ThemeValue,
    [pref, resolved, density, readingSize, accent],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const v = useContext(ThemeContext);
  if (!v) throw new Error("useTheme must be used within ThemeProvider");
  return v;
}
