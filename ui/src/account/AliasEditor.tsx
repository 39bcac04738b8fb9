// The addresses an account also writes from: chips to remove, an entry to add.
import { useState, type KeyboardEvent } from "react";
import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";

export function AliasEditor({ aliases, onChange }: { aliases: string[]; onChange: (aliases: string[]) => void }) {
  const { t } = useLang();
  const [aliasEntry, setAliasEntry] = useState("");

  const addAlias = () => {
    const alias = aliasEntry.trim().toLowerCase();
    if (alias && !aliases.includes(alias)) onChange([...aliases, alias]);
    setAliasEntry("");
  };
  const aliasKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      addAlias();
    }
  };

  return (
    <div className="setting-row">
      <div className="setting-label">{t("settings.account.aliasesLabel")}</div>
      <div className="settings-hint">{t("settings.account.aliasesHint")}</div>
      <div className="chips">
        {aliases.map((alias) => (
          <span key={alias} className="chip">
            {alias}
            <Button size="sm" variant="tertiary" icon="close" aria-label={t("settings.account.aliasRemoveAria", { alias })} onClick={() => onChange(aliases.filter((x) => x !== alias))} />
          </span>
        ))}
      </div>
      <div className="account-row alias-entry">
        <input aria-label={t("settings.account.aliasesLabel")} placeholder={t("settings.account.aliasPlaceholder")} value={aliasEntry} onChange={(e) => setAliasEntry(e.target.value)} onKeyDown={aliasKey} />
        <Button icon="plus" onClick={addAlias}>
          {t("settings.account.addAlias")}
        </Button>
      </div>
    </div>
  );
}
