// Edits one existing mail account in place of the settings' account list.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { accountDisplayName, backend } from "../bridge/backend";
import type { Account, AccountInput } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { portOr } from "../onboarding/form";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { AliasEditor } from "./AliasEditor";
import { AvatarRow } from "./AvatarRow";
import "../settings/settings.css";

export interface AccountEditorProps {
  account: Account;
  onBack: () => void;
  onSaved: () => void;
  onDeleted: () => void;
  onAccountUpdated: (account: Account) => void;
  focusPassword?: boolean;
}

interface Fields {
  displayName: string;
  label: string;
  imapHost: string;
  imapPort: string;
  imapSecurity: string;
  smtpHost: string;
  smtpPort: string;
  smtpSecurity: string;
  login: string;
  selfAliases: string[];
}

const fieldsOf = (a: Account): Fields => ({
  displayName: a.displayName,
  label: a.label ?? "",
  imapHost: a.imapHost,
  imapPort: String(a.imapPort),
  imapSecurity: a.imapSecurity,
  smtpHost: a.smtpHost,
  smtpPort: String(a.smtpPort),
  smtpSecurity: a.smtpSecurity,
  login: a.login,
  selfAliases: a.selfAliases,
});

/** The editor's input; a port field without a usable number keeps the stored port. */
export function editorInput(account: Account, f: Fields, password: string): AccountInput {
  return {
    email: account.email.trim(),
    displayName: f.displayName,
    password,
    imapHost: f.imapHost,
    imapPort: portOr(f.imapPort, account.imapPort),
    imapSecurity: f.imapSecurity,
    smtpHost: f.smtpHost,
    smtpPort: portOr(f.smtpPort, account.smtpPort),
    smtpSecurity: f.smtpSecurity,
    login: f.login,
    selfAliases: f.selfAliases,
    pinnedCertSha256: null,
    label: f.label,
  };
}

export function AccountEditor({ account, onBack, onSaved, onDeleted, onAccountUpdated, focusPassword = false }: AccountEditorProps) {
  const { t } = useLang();
  const toast = useToast();
  const [f, setF] = useState<Fields>(() => fieldsOf(account));
  const [password, setPassword] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [checking, setChecking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const set = (part: Partial<Fields>) => setF((x) => ({ ...x, ...part }));
  const shown = accountDisplayName(account);
  const say = (text: string) => toast.show({ text });

  useEffect(() => {
    if (focusPassword) box.current?.querySelector<HTMLInputElement>("input[type=password]")?.focus();
  }, [focusPassword]);

  const security = [
    { value: "ssl", label: t("settings.account.securitySsl") },
    { value: "starttls", label: t("settings.account.securityStarttls") },
    { value: "none", label: t("settings.account.securityNone") },
  ];

  const check = async () => {
    setChecking(true);
    try {
      const r = await backend.verifyAccount(editorInput(account, f, password), account.id);
      say(r.ok ? t("settings.account.checkOk") : r.error || t("settings.account.checkFailed"));
    } catch {
      /* the command itself failed: nothing to explain */
    } finally {
      setChecking(false);
    }
  };

  const save = async () => {
    setSaving(true);
    const newPassword = password.trim() !== "";
    try {
      const { email: _email, ...input } = editorInput(account, f, password);
      await backend.updateAccount(account.id, input);
      say(t("settings.account.saved"));
      // The engine holds the password now; the field need not keep it.
      setPassword("");
      if (newPassword) {
        backend.syncAccount(account.id).catch(() => say(t("settings.account.passwordSyncFailed")));
      }
      onSaved();
    } catch {
      say(t("settings.saveFailed"));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await backend.removeAccount(account.id);
      say(t("settings.account.deleted", { name: shown }));
      onDeleted();
    } catch {
      say(t("settings.account.deleteFailed"));
    } finally {
      setDeleting(false);
    }
  };

  const onEnter = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (e.key === "Enter" && target.tagName === "INPUT" && !target.closest(".alias-entry") && !saving) {
      e.preventDefault();
      void save();
    }
  };

  return (
    <div className="account-editor settings-content-stack" ref={box} onKeyDown={onEnter}>
      <div className="account-row">
        <Button variant="tertiary" icon="back" aria-label={t("settings.account.backAria")} onClick={onBack} />
        <div>
          <div className="editor-name">{shown}</div>
          <div className="mono">{account.email}</div>
        </div>
      </div>
      <AvatarRow account={account} onAccountUpdated={onAccountUpdated} say={say} />
      <Field label={t("settings.account.label")} hint={t("settings.account.labelHint")} placeholder={account.displayName || account.email} value={f.label} onChange={(e) => set({ label: e.target.value })} />
      {(["imap", "smtp"] as const).map((p) => (
        <fieldset key={p} className="setting-row" aria-label={t(`settings.account.${p}Section`)}>
          <div className="caption">{t(`settings.account.${p}Section`)}</div>
          <div className="server-grid">
            <Field label={t("settings.account.host")} value={f[`${p}Host`]} onChange={(e) => set({ [`${p}Host`]: e.target.value })} />
            <Field label={t("settings.account.port")} inputMode="numeric" value={f[`${p}Port`]} onChange={(e) => set({ [`${p}Port`]: e.target.value })} />
            <Field label={t("settings.account.encryption")} select={security} value={f[`${p}Security`]} onChange={(e) => set({ [`${p}Security`]: e.target.value })} />
          </div>
        </fieldset>
      ))}
      <Field label={t("settings.account.senderName")} value={f.displayName} onChange={(e) => set({ displayName: e.target.value })} />
      <Field label={t("settings.account.login")} placeholder={account.email} value={f.login} onChange={(e) => set({ login: e.target.value })} />
      <Field label={t("settings.account.newPassword")} hint={t("settings.account.newPasswordHint")} type="password" autoComplete="new-password" placeholder="••••••••••" value={password} onChange={(e) => setPassword(e.target.value)} />
      <AliasEditor aliases={f.selfAliases} onChange={(selfAliases) => set({ selfAliases })} />
      <div className="actions">
        <Button loading={checking} onClick={() => void check()}>{t("settings.account.checkConnection")}</Button>
        <Button variant="primary" loading={saving} onClick={() => void save()}>{t("settings.account.save")}</Button>
      </div>
      <div className="danger-zone">
        {confirmDelete ? (
          <div className="confirm-row">
            <span>{t("settings.account.deleteConfirm", { name: shown })}</span>
            <Button disabled={deleting} onClick={() => setConfirmDelete(false)}>{t("common.cancel")}</Button>
            <Button variant="primary" loading={deleting} onClick={() => void remove()}>{t("common.delete")}</Button>
          </div>
        ) : (
          <Button variant="danger" icon="trash" onClick={() => setConfirmDelete(true)}>{t("settings.account.deleteAccount")}</Button>
        )}
      </div>
    </div>
  );
}
