// The settings sections that mostly show the record's controls: the
// notifications, the look, the sync (with the cloud account) and the about
// section's version and update check.
import type { ReactNode } from "react";
import { platformName } from "../bridge/backend";
import type { Settings } from "../bridge/types";
import { SyncAccountPanel } from "../cloud/SyncAccountPanel";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Button } from "../widgets/Button";
import { Logo } from "../widgets/Logo";
import { Segmented } from "../widgets/Segmented";
import { AppearanceControls, NumberChoice, SettingRow, SYNC_INTERVALS, SYNC_MONTHS, ToggleRow } from "./controls";
import type { WriteSetting } from "./useSettingsCopy";

/** The host the update check asks; named in the about section's hint. */
export const UPDATE_HOST = __UPDATE_HOST__;

export interface RecordProps {
  copy: Settings;
  loaded: boolean;
  write: WriteSetting;
}

/** Controls that write the record: disabled until the stored one is read. */
export function SettingsFields({ loaded, children }: { loaded: boolean; children: ReactNode }) {
  return (
    <fieldset className="settings-fields" disabled={!loaded} aria-busy={!loaded}>
      {children}
    </fieldset>
  );
}

/** Value labels of a number choice, translated. */
export function useChoiceLabels(): (list: [number, string][]) => [number, string][] {
  const { t } = useLang();
  return (list) => list.map(([n, k]) => [n, t(k)]);
}

export function NotificationsSection({ copy, loaded, write }: RecordProps) {
  const { t } = useLang();
  const app = useApp();
  return (
    <SettingsFields loaded={loaded}>
      <ToggleRow label={t("settings.notifications.newMail")} value={copy.notificationsEnabled} onChange={(v) => write("notificationsEnabled", v)} />
      <ToggleRow label={t("settings.notifications.sound")} value={copy.sound} onChange={(v) => write("sound", v)} />
      <ToggleRow
        label={t("settings.notifications.previewText")}
        value={copy.showPreview}
        onChange={(v) => {
          app.setShowPreview(v);
          write("showPreview", v);
        }}
      />
    </SettingsFields>
  );
}

export function AppearanceSection({ copy, loaded, write }: RecordProps) {
  const { t, lang, setLang } = useLang();
  const app = useApp();
  return (
    <>
      <SettingRow label={t("settings.language.label")}>
        <Segmented
          label={t("settings.language.label")}
          value={lang}
          options={[
            { value: "ru", label: t("settings.language.ru") },
            { value: "en", label: t("settings.language.en") },
          ]}
          onChange={setLang}
        />
      </SettingRow>
      <SettingsFields loaded={loaded}>
        <AppearanceControls write={(field, value) => write(field, value)} />
        <ToggleRow
          label={t("settings.appearance.messageActionLabels")}
          hint={t("settings.appearance.messageActionLabelsHint")}
          value={copy.messageActionLabels}
          onChange={(v) => {
            app.setMessageActionLabels(v);
            write("messageActionLabels", v);
          }}
        />
      </SettingsFields>
    </>
  );
}

export function SyncSection({ copy, loaded, write }: RecordProps) {
  const { t } = useLang();
  const labels = useChoiceLabels();
  return (
    <>
      <SyncAccountPanel />
      <SettingsFields loaded={loaded}>
        <SettingRow label={t("settings.sync.interval")}>
          <NumberChoice label={t("settings.sync.interval")} value={copy.syncIntervalMin} options={labels(SYNC_INTERVALS)} onChange={(n) => write("syncIntervalMin", n)} />
        </SettingRow>
        <SettingRow label={t("settings.sync.offlineBodies")} hint={t("settings.sync.offlineBodiesHint")}>
          <NumberChoice label={t("settings.sync.offlineBodies")} value={copy.syncMonths} options={labels(SYNC_MONTHS)} onChange={(n) => write("syncMonths", n)} />
        </SettingRow>
      </SettingsFields>
    </>
  );
}

export interface AboutProps extends RecordProps {
  version: string | null;
  checking: boolean;
  onCheckNow: () => void;
}

export function AboutSection({ copy, loaded, write, version, checking, onCheckNow }: AboutProps) {
  const { t } = useLang();
  return (
    <>
      <Logo size={32} />
      {version !== null && <div>{t("settings.about.version", { version })}</div>}
      <div className="settings-hint">{t("settings.about.tagline")}</div>
      {platformName() !== "ios" && (
        <>
          <SettingsFields loaded={loaded}>
            <ToggleRow
              label={t("settings.about.checkUpdates")}
              hint={t("settings.about.checkUpdatesHint", { host: UPDATE_HOST })}
              value={copy.checkUpdates}
              onChange={(v) => write("checkUpdates", v)}
            />
          </SettingsFields>
          <div>
            <Button disabled={checking} onClick={onCheckNow}>
              {checking ? t("settings.about.checking") : t("settings.about.checkNow")}
            </Button>
          </div>
        </>
      )}
    </>
  );
}
