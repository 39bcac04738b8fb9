// The privacy section: remote images, the local database's encryption, and
// the attachment cache.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Button } from "../widgets/Button";
import { SettingRow, ToggleRow } from "./controls";
import { formatByteSize } from "./format";
import { SettingsFields, type RecordProps } from "./sections";
import type { CacheControl } from "./useCache";

function CacheRow({ cache }: { cache: CacheControl }) {
  const { t, lang } = useLang();
  const { size, confirming, clearing } = cache;
  return (
    <SettingRow label={t("settings.privacy.cache")}>
      {size !== null && (
        <div className="cache-line">{size > 0 ? t("settings.privacy.cacheSize", { size: formatByteSize(size, t, lang) }) : t("settings.privacy.cacheSizeEmpty")}</div>
      )}
      {confirming ? (
        <div className="confirm-row">
          <span>{t("settings.privacy.clearCacheConfirm")}</span>
          <Button disabled={clearing} onClick={() => cache.setConfirming(false)}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" loading={clearing} onClick={() => void cache.clear()}>
            {t("settings.privacy.clearCache")}
          </Button>
        </div>
      ) : (
        <div>
          <Button onClick={() => cache.setConfirming(true)}>{t("settings.privacy.clearCache")}</Button>
        </div>
      )}
    </SettingRow>
  );
}

export function PrivacySection({ copy, loaded, write, encryption, cache }: RecordProps & { encryption: boolean; cache: CacheControl }) {
  const { t } = useLang();
  const app = useApp();
  return (
    <>
      <SettingsFields loaded={loaded}>
        <ToggleRow
          label={t("settings.privacy.blockRemoteImages")}
          value={copy.blockRemoteImages}
          onChange={(v) => {
            app.setBlockRemoteImages(v);
            write("blockRemoteImages", v);
          }}
        />
        <ToggleRow
          label={t("settings.privacy.encryptDb")}
          disabled={!encryption}
          hint={t(encryption ? "settings.privacy.encryptDbHintSupported" : "settings.privacy.encryptDbHintUnsupported")}
          value={copy.encryptLocalDb}
          onChange={(v) => write("encryptLocalDb", v)}
        />
      </SettingsFields>
      <CacheRow cache={cache} />
    </>
  );
}
