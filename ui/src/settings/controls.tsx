// Controls the settings overlay and the onboarding's appearance step share.
import { useLang } from "../i18n/LangProvider";
import { ACCENTS, DENSITIES, READING_SIZES, THEMES, useTheme, type Accent, type Density, type ReadingSize, type ThemePref } from "../layout/ThemeProvider";
import { Icon } from "../widgets/Icon";
import { Segmented } from "../widgets/Segmented";
import "./settings.css";

export const SEND_DELAYS: [number, string][] = [[0, "settings.compose.delayOff"], [5, "settings.compose.delay5"], [10, "settings.compose.delay10"], [30, "settings.compose.delay30"]];
export const SYNC_INTERVALS: [number, string][] = [[1, "settings.sync.interval1"], [5, "settings.sync.interval5"], [15, "settings.sync.interval15"]];
export const SYNC_MONTHS: [number, string][] = [[1, "settings.sync.months1"], [3, "settings.sync.months3"], [6, "settings.sync.months6"], [12, "settings.sync.months12"], [0, "settings.sync.monthsAll"]];

export const SWATCH_COLORS: Record<Accent, string> = {
  indigo: "#3b4c8a",
  green: "#2f855a",
  purple: "#b0479b",
  rust: "#c0563e",
  teal: "#2b8aa6",
};

export function ToggleRow({ label, value, onChange, disabled = false, hint }: { label: string; value: boolean; onChange: (v: boolean) => void; disabled?: boolean; hint?: string | undefined }) {
  return (
    <div className="toggle-row-wrap">
      <button type="button" className="toggle-row" aria-pressed={value} disabled={disabled} onClick={() => !disabled && onChange(!value)}>
        <span className="toggle-row-label">{label}</span>
        <span className={`toggle-switch${value ? " on" : ""}`} aria-hidden="true">
          <span className="toggle-knob" />
        </span>
      </button>
      {hint && <div className="settings-hint">{hint}</div>}
    </div>
  );
}

export function SettingRow({ label, children, hint }: { label: string; children: React.ReactNode; hint?: string | undefined }) {
  return (
    <div className="setting-row">
      <div className="setting-label">{label}</div>
      {children}
      {hint && <div className="settings-hint">{hint}</div>}
    </div>
  );
}

/** A Segmented over numbers; a value outside the options selects none. */
export function NumberChoice({ label, value, options, onChange }: { label: string; value: number; options: [number, string][]; onChange: (n: number) => void }) {
  return (
    <Segmented
      label={label}
      value={String(value)}
      options={options.map(([n, text]) => ({ value: String(n), label: text }))}
      onChange={(v) => onChange(Number(v))}
    />
  );
}

export type ThemeField = "theme" | "density" | "readingSize" | "accent";

/** Theme, density, reading size and accent: applied at once, then `write`. */
export function AppearanceControls({ write }: { write: (field: ThemeField, value: string) => void }) {
  const { t } = useLang();
  const theme = useTheme();
  const g = (k: string) => t(`settings.appearance.${k}`);
  const themeLabels: Record<ThemePref, string> = { light: g("themeLight"), dark: g("themeDark"), system: g("themeSystem") };
  const densityLabels: Record<Density, string> = { compact: g("densityCompact"), cozy: g("densityCozy"), spacious: g("densitySpacious") };
  const sizeLabels: Record<ReadingSize, string> = { s: g("sizeSmaller"), m: g("sizeNormal"), l: g("sizeLarger") };
  return (
    <>
      <SettingRow label={g("theme")}>
        <Segmented label={g("theme")} value={theme.pref} options={THEMES.map((v) => ({ value: v, label: themeLabels[v] }))} onChange={(v) => { theme.setPref(v); write("theme", v); }} />
      </SettingRow>
      <SettingRow label={g("density")}>
        <Segmented label={g("density")} value={theme.density} options={DENSITIES.map((v) => ({ value: v, label: densityLabels[v] }))} onChange={(v) => { theme.setDensity(v); write("density", v); }} />
      </SettingRow>
      <SettingRow label={g("readingSize")}>
        <Segmented label={g("readingSize")} value={theme.readingSize} options={READING_SIZES.map((v) => ({ value: v, label: sizeLabels[v] }))} onChange={(v) => { theme.setReadingSize(v); write("readingSize", v); }} />
      </SettingRow>
      <SettingRow label={g("colorTheme")}>
        <div className="swatches" role="group" aria-label={g("colorTheme")}>
          {ACCENTS.map((a) => {
            const name = t(`settings.appearance.accents.${a}`);
            const on = theme.accent === a;
            return (
              <button key={a} type="button" className={`swatch${on ? " on" : ""}`} style={{ background: SWATCH_COLORS[a] }} title={name} aria-label={name} aria-pressed={on} onClick={() => { theme.setAccent(a); write("accent", a); }}>
                {on && <Icon name="check" size={16} />}
              </button>
            );
          })}
        </div>
      </SettingRow>
    </>
  );
}
