import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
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

interface Look {
  pref: ThemePref;
  density: Density;
  readingSize: ReadingSize;
  accent: Accent;
}
const DEFAULT_LOOK: Look = { pref: "system", density: "cozy", readingSize: "m", accent: "indigo" };
let startLook: Look = DEFAULT_LOOK;

function applyLook(look: Look, dark: boolean): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", look.pref === "system" ? (dark ? "dark" : "light") : look.pref);
  root.setAttribute("data-density", look.density);
  root.setAttribute("data-reading-size", look.readingSize);
  root.setAttribute("data-accent", look.accent);
}

function lookOf(s: { theme?: unknown; density?: unknown; readingSize?: unknown; accent?: unknown }, base: Look): Look {
  return {
    pref: oneOf(THEMES, s.theme) ? s.theme : base.pref,
    density: oneOf(DENSITIES, s.density) ? s.density : base.density,
    readingSize: oneOf(READING_SIZES, s.readingSize) ? s.readingSize : base.readingSize,
    accent: oneOf(ACCENTS, s.accent) ? s.accent : base.accent,
  };
}

/**
 * Puts the stored look on the page before the interface first renders, so a
 * dark window never shows the light page first. Waits at most `boundMs` for
 * the settings; without them the page follows the system until they come.
 */
export async function preloadLook(boundMs: number): Promise<void> {
  applyLook(DEFAULT_LOOK, systemDark());
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), boundMs);
  });
  const settings = await Promise.race([backend.getSettings().catch(() => null), late]);
  clearTimeout(timer);
  if (!settings) return;
  startLook = lookOf(settings, DEFAULT_LOOK);
  applyLook(startLook, systemDark());
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [pref, setPref] = useState<ThemePref>(startLook.pref);
  const [density, setDensity] = useState<Density>(startLook.density);
  const [readingSize, setReadingSize] = useState<ReadingSize>(startLook.readingSize);
  const [accent, setAccent] = useState<Accent>(startLook.accent);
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
  // Before the browser paints: a change of theme never shows a frame of the old one.
  useLayoutEffect(() => {
    applyLook({ pref: resolved, density, readingSize, accent }, dark);
  }, [resolved, density, readingSize, accent, dark]);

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
