// Create, sign in to or recover the cloud account that carries the settings
// vault; shows the recovery code once and settles a device's first sync.
import { useState, type FormEvent } from "react";
import { backend } from "../bridge/backend";
import type { AccountLinked } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { looksLikeAddress } from "../onboarding/form";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { Segmented } from "../widgets/Segmented";
import "./cloud.css";

export const MIN_CLOUD_PASSWORD = 8;
export const CURRENCIES = ["KZT", "RUB"] as const;
type Mode = "create" | "login" | "recover";

export const errorText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

/**
 * The first sync of a device that signed in. A probe that fails tells
 * nothing about the server's vault, so it must not lead to an overwrite of
 * the copy the other devices share: it ends the sync untouched.
 */
export async function firstSync(): Promise<"conflict" | "done"> {
  let probe;
  try {
    probe = await backend.syncProbe();
  } catch {
    return "done";
  }
  if (probe.remoteExists && probe.differs) return "conflict";
  try {
    if (probe.remoteExists) await backend.syncPull();
    else await backend.syncPushOverwrite();
  } catch {
    /* the next pull or push catches up */
  }
  return "done";
}

interface RecoveryProps {
  recovery: AccountLinked;
  saved: boolean;
  onSaved: (saved: boolean) => void;
  copied: boolean;
  onCopied: (copied: boolean) => void;
  onConfirm: () => void;
}

/** A new account's recovery code, shown once, until the user says it is kept. */
function RecoveryCode({ recovery, saved, onSaved, copied, onCopied, onConfirm }: RecoveryProps) {
  const { t } = useLang();
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(recovery.recoveryCode);
      onCopied(true);
    } catch {
      onCopied(false);
    }
  };
  return (
    <div className="cloud-form">
      <div className="cloud-title">{t("sync.recoveryTitle")}</div>
      <div className="cloud-hint">{t("sync.recoveryHint")}</div>
      <div className="cloud-code" aria-label={t("sync.recoveryCodeLabel")} onClick={(e) => window.getSelection()?.selectAllChildren(e.currentTarget)}>
        {recovery.recoveryCode}
      </div>
      {recovery.signInError !== null && (
        <>
          <div className="cloud-hint">{t("sync.signInAfterCreate")}</div>
          <div className="cloud-error" role="alert">{recovery.signInError}</div>
        </>
      )}
      <Button fullWidth onClick={() => void copy()}>{copied ? t("sync.copied") : t("sync.copy")}</Button>
      <label className="cloud-check">
        <input type="checkbox" checked={saved} onChange={(e) => onSaved(e.target.checked)} />
        <span>{t("sync.savedConfirm")}</span>
      </label>
      <Button variant="primary" fullWidth disabled={!saved} onClick={onConfirm}>{t("common.done")}</Button>
    </div>
  );
}

export function SyncAccountForm({ onDone, onSkip }: { onDone: () => void; onSkip?: (() => void) | undefined }) {
  const { t } = useLang();
  const [mode, setMode] = useState<Mode>("create");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [code, setCode] = useState("");
  const [currency, setCurrency] = useState<string>("KZT");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The recovery code lives only here, in memory, until the user confirms
  // having saved it.
  const [recovery, setRecovery] = useState<AccountLinked | null>(null);
  const [conflict, setConflict] = useState(false);
  const [saved, setSaved] = useState(false);
  const [copied, setCopied] = useState(false);

  const addressOk = looksLikeAddress(email);
  const newPasswordOk = password.length >= MIN_CLOUD_PASSWORD && password === repeat;
  const canSubmit =
    !busy &&
    (mode === "create" ? addressOk && newPasswordOk : mode === "recover" ? addressOk && newPasswordOk && code.trim() !== "" : addressOk && password !== "");

  // Passwords leave the page state as soon as the server has taken them.
  const forgetSecrets = () => {
    setPassword("");
    setRepeat("");
    setCode("");
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!canSubmit) return;
    setBusy(true);
    setError("");
    try {
      if (mode === "create") {
        // Registered but not signed in still brings the code: the account
        // exists, and this is the only time its code is shown.
        const linked = await backend.accountLink(email, password, currency);
        forgetSecrets();
        setRecovery(linked);
        return;
      }
      if (mode === "login") await backend.accountLoginCancellingPush(email, password);
      else await backend.accountRecoverCancellingPush(email, code.trim(), password);
      forgetSecrets();
      if ((await firstSync()) === "conflict") setConflict(true);
      else onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  // The code is dropped once confirmed. Without a session the form goes on
  // to the sign-in, the address kept and the reason shown.
  const confirmSaved = () => {
    const failed = recovery?.signInError ?? null;
    setRecovery(null);
    setSaved(false);
    setCopied(false);
    if (failed === null) {
      onDone();
      return;
    }
    setMode("login");
    setError(failed);
  };

  const settle = async (take: boolean) => {
    setBusy(true);
    setError("");
    try {
      if (take) await backend.syncPull();
      else await backend.syncPushOverwrite();
      onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (recovery !== null)
    return <RecoveryCode recovery={recovery} saved={saved} onSaved={setSaved} copied={copied} onCopied={setCopied} onConfirm={confirmSaved} />;

  if (conflict) {
    return (
      <div className="cloud-form">
        <div className="cloud-title">{t("sync.conflictTitle")}</div>
        <div className="cloud-hint">{t("sync.conflictHint")}</div>
        <Button variant="primary" fullWidth disabled={busy} loading={busy} onClick={() => void settle(true)}>{t("sync.conflictTake")}</Button>
        <Button fullWidth disabled={busy} onClick={() => void settle(false)}>{t("sync.conflictKeep")}</Button>
        {error && <div className="cloud-error" role="alert">{error}</div>}
      </div>
    );
  }

  const switchMode = (m: Mode) => {
    setMode(m);
    setError("");
  };
  return (
    <form className="cloud-form" onSubmit={(e) => void submit(e)}>
      <div className="cloud-hint">{t("sync.privacy")}</div>
      {mode === "recover" ? (
        <div className="cloud-title">{t("sync.recoverTitle")}</div>
      ) : (
        <Segmented value={mode} options={[{ value: "create", label: t("sync.modeCreate") }, { value: "login", label: t("sync.modeLogin") }]} onChange={switchMode} />
      )}
      <Field label={t("sync.email")} type="email" inputMode="email" autoComplete="email" placeholder="you@example.com" value={email} disabled={busy} onChange={(e) => setEmail(e.target.value)} />
      <Field
        label={mode === "recover" ? t("sync.newPassword") : t("sync.password")}
        type="password"
        autoComplete={mode === "login" ? "current-password" : "new-password"}
        placeholder="••••••••••"
        value={password}
        disabled={busy}
        onChange={(e) => setPassword(e.target.value)}
      />
      {mode === "recover" && (
        <>
          <Field label={t("sync.recoveryCodeLabel")} placeholder="1a2b-3c4d-5e6f-7a8b-9c0d-1e2f-3a4b-5c6d" value={code} disabled={busy} onChange={(e) => setCode(e.target.value)} />
          <Field label={t("sync.repeat")} type="password" autoComplete="new-password" value={repeat} disabled={busy} onChange={(e) => setRepeat(e.target.value)} />
          <div className="cloud-hint">{t("sync.recoverHint")}</div>
        </>
      )}
      {mode === "create" && (
        <>
          <Field label={t("sync.repeat")} type="password" autoComplete="new-password" value={repeat} disabled={busy} onChange={(e) => setRepeat(e.target.value)} />
          <div className="cloud-row">
            <span className="cloud-label">{t("sync.currency")}</span>
            <Segmented label={t("sync.currency")} value={currency} options={CURRENCIES.map((c) => ({ value: c, label: c }))} onChange={setCurrency} />
            <div className="cloud-hint">{t("sync.betaFree")}</div>
          </div>
          <div className="cloud-hint">{t("sync.passwordHint")}</div>
        </>
      )}
      {error && <div className="cloud-error" role="alert">{error}</div>}
      <Button type="submit" variant="primary" fullWidth disabled={!canSubmit} loading={busy}>
        {mode === "create" ? t("sync.create") : mode === "recover" ? t("sync.recoverSubmit") : t("sync.signIn")}
      </Button>
      {mode !== "create" && (
        <button type="button" className="cloud-link" disabled={busy} onClick={() => switchMode(mode === "login" ? "recover" : "login")}>
          {mode === "login" ? t("sync.forgotPassword") : t("sync.backToSignIn")}
        </button>
      )}
      {onSkip && (
        <button type="button" className="cloud-link" onClick={onSkip}>{t("common.skip")}</button>
      )}
    </form>
  );
}
