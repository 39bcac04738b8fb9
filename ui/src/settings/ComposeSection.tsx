// The compose section: each account's signature, and the undo delay of a send.
import { accountDisplayName } from "../bridge/backend";
import type { Account } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { NumberChoice, SEND_DELAYS, SettingRow } from "./controls";
import { SettingsFields, useChoiceLabels, type RecordProps } from "./sections";
import type { Signatures } from "./useSignatures";

interface SignatureProps {
  accounts: Account[];
  /** The account whose signature shows; the first one when none is chosen or it is gone. */
  shown: Account;
  signatures: Signatures;
  onChoose: (accountId: string) => void;
  onBlur: (accountId: string) => void;
}

function SignatureRow({ accounts, shown, signatures, onChoose, onBlur }: SignatureProps) {
  const { t } = useLang();
  return (
    <SettingRow label={t("settings.compose.signature")} hint={t("settings.compose.signatureHint")}>
      {accounts.length >= 2 && (
        <select aria-label={t("settings.compose.signatureAccountAria")} value={shown.id} onChange={(e) => onChoose(e.target.value)}>
          {accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {accountDisplayName(a)}
            </option>
          ))}
        </select>
      )}
      <textarea
        key={shown.id}
        className="reading"
        rows={3}
        aria-label={t("settings.compose.signature")}
        value={signatures.texts[shown.id] ?? ""}
        onChange={(e) => signatures.edit(shown.id, e.target.value)}
        onBlur={() => onBlur(shown.id)}
      />
    </SettingRow>
  );
}

export interface ComposeProps extends Omit<RecordProps, "copy">, Omit<SignatureProps, "shown"> {
  chosen: string | null;
}

export function ComposeSection({ loaded, write, accounts, chosen, signatures, onChoose, onBlur }: ComposeProps) {
  const { t } = useLang();
  const app = useApp();
  const labels = useChoiceLabels();
  const shown = accounts.find((a) => a.id === chosen) ?? accounts[0];
  return (
    <>
      {shown && <SignatureRow accounts={accounts} shown={shown} signatures={signatures} onChoose={onChoose} onBlur={onBlur} />}
      <SettingRow label={t("settings.compose.sendDelay")}>
        <SettingsFields loaded={loaded}>
          <NumberChoice
            label={t("settings.compose.sendDelay")}
            value={app.sendDelaySec}
            options={labels(SEND_DELAYS)}
            onChange={(n) => {
              app.setSendDelaySec(n);
              write("sendDelaySecs", n);
            }}
          />
        </SettingsFields>
      </SettingRow>
    </>
  );
}
