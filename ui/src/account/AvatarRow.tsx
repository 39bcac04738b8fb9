// The account editor's avatar: the picture, replacing it from a file, removing it.
import { useRef, useState } from "react";
import { accountDisplayName, backend } from "../bridge/backend";
import type { Account } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { Avatar } from "../widgets/Avatar";
import { Button } from "../widgets/Button";
import { AvatarFileError, readAvatarFile } from "./avatar";

interface AvatarRowProps {
  account: Account;
  onAccountUpdated: (account: Account) => void;
  say: (text: string) => void;
}

export function AvatarRow({ account, onAccountUpdated, say }: AvatarRowProps) {
  const { t } = useLang();
  const [avatarBusy, setAvatarBusy] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);
  const shown = accountDisplayName(account);

  const refreshAccount = async () => {
    const fresh = (await backend.listAccounts()).find((a) => a.id === account.id);
    if (fresh) onAccountUpdated(fresh);
  };

  const pickAvatar = async (file: File | undefined) => {
    if (fileRef.current) fileRef.current.value = "";
    if (!file) return;
    setAvatarBusy(true);
    try {
      const b64 = await readAvatarFile(file);
      await backend.setAccountAvatar(account.id, b64);
      await refreshAccount();
      say(t("settings.account.avatarUpdated"));
    } catch (e) {
      say(e instanceof AvatarFileError ? t(e.message) : t("settings.account.avatarUpdateFailed"));
    } finally {
      setAvatarBusy(false);
    }
  };

  const removeAvatar = async () => {
    setAvatarBusy(true);
    try {
      await backend.setAccountAvatar(account.id, null);
      await refreshAccount();
      say(t("settings.account.avatarRemoved"));
    } catch {
      say(t("settings.account.avatarUpdateFailed"));
    } finally {
      setAvatarBusy(false);
    }
  };

  return (
    <div className="account-row">
      <Avatar size={40} name={shown} address={account.email} image={account.avatarDataUrl} />
      <input ref={fileRef} type="file" accept="image/png,image/jpeg,image/webp" hidden data-testid="avatar-file" onChange={(e) => void pickAvatar(e.target.files?.[0])} />
      <Button size="sm" loading={avatarBusy} onClick={() => fileRef.current?.click()}>
        {t("settings.account.avatarReplace")}
      </Button>
      {account.avatarDataUrl && (
        <Button size="sm" variant="tertiary" disabled={avatarBusy} onClick={() => void removeAvatar()}>
          {t("settings.account.avatarRemove")}
        </Button>
      )}
    </div>
  );
}
