// The full-window wizard that adds a mail account; the first account goes
// on through appearance, behaviour and the optional cloud account.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { backend } from "../bridge/backend";
import type { Settings, Verification } from "../bridge/types";
import { SyncAccountForm } from "../cloud/SyncAccountForm";
import { useLang } from "../i18n/LangProvider";
import { AppearanceControls, NumberChoice, SEND_DELAYS, SettingRow, SYNC_INTERVALS, SYNC_MONTHS } from "../settings/controls";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { Icon } from "../widgets/Icon";
import { Logo } from "../widgets/Logo";
import { INITIAL_FORM, formatFingerprint, localPart, looksLikeAddress, portOr, toAccountInput, type OnboardingForm } from "./form";
import "./onboarding.css";

export type Step = "welcome" | "auto" | "manual" | "check" | "identity" | "appearance" | "behavior" | "sync";
export interface Added {
  accountId: string;
  first: boolean;
}
type Merge = (part: Partial<OnboardingForm>) => void;

const DOTS = "••••••••••";

/** A step's card; a new step puts the focus on the field that asks for it, else on its first. */
function Card({ title, onBack, children }: { title: string; onBack?: (() => void) | undefined; children: ReactNode }) {
  const { t } = useLang();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const first = box.current?.querySelector<HTMLElement>("[data-focus-first]") ?? box.current?.querySelector<HTMLElement>("input, select, textarea");
    first?.focus();
  }, []);
  return (
    <div className="ob-page">
      <div className="ob-card" ref={box}>
        <div className="ob-head">
          {onBack && <Button variant="tertiary" icon="back" aria-label={t("common.back")} onClick={onBack} />}
          <h1 className="ob-title">{title}</h1>
        </div>
        {children}
      </div>
    </div>
  );
}

function WelcomeStep({ next }: { next: () => void }) {
  const { t } = useLang();
  const { goMain } = useApp();
  return (
    <main className="ob-page" data-screen="onboarding">
      <div className="ob-card ob-welcome">
        <Logo size={40} />
        <p>{t("onboarding.welcome.tagline")}</p>
        <Button variant="primary" fullWidth onClick={next}>{t("onboarding.welcome.addMailbox")}</Button>
        <p className="settings-hint">{t("onboarding.welcome.anyImap")}</p>
        <button type="button" className="ob-link" onClick={goMain}>{t("onboarding.welcome.back")}</button>
      </div>
    </main>
  );
}

function AutoSetupStep({ form, merge, go }: { form: OnboardingForm; merge: Merge; go: (s: Step) => void }) {
  const { t } = useLang();
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const ready = looksLikeAddress(form.email) && form.password !== "" && !busy;
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!ready) return;
    setBusy(true);
    try {
      const guess = await backend.autodiscover(form.email);
      if (guess) {
        merge({
          imapHost: guess.imapHost,
          imapPort: String(guess.imapPort),
          imapSecurity: guess.imapSecurity,
          smtpHost: guess.smtpHost,
          smtpPort: String(guess.smtpPort),
          smtpSecurity: guess.smtpSecurity,
        });
      }
    } catch {
      /* no guess: the check runs with the servers as they stand */
    }
    go("check");
  };
  const manual = () => {
    const at = form.email.indexOf("@");
    const domain = at < 0 ? "" : form.email.slice(at + 1);
    if (domain) merge({ imapHost: `mail.${domain}`, smtpHost: `mail.${domain}` });
    go("manual");
  };
  return (
    <Card title={t("onboarding.auto.title")} onBack={() => go("welcome")}>
      <form className="ob-form" onSubmit={(e) => void submit(e)}>
        <Field label={t("onboarding.auto.email")} type="email" inputMode="email" autoComplete="email" placeholder="anna@example.com" value={form.email} disabled={busy} onChange={(e) => merge({ email: e.target.value })} />
        <Field
          label={t("onboarding.auto.password")}
          type={shown ? "text" : "password"}
          autoComplete="current-password"
          placeholder={DOTS}
          value={form.password}
          disabled={busy}
          onChange={(e) => merge({ password: e.target.value })}
          suffix={
            <button type="button" className="field-eye" aria-label={shown ? t("onboarding.auto.hidePassword") : t("onboarding.auto.showPassword")} onClick={() => setShown((v) => !v)}>
              <Icon name={shown ? "eye-off" : "eye"} size={16} />
            </button>
          }
        />
        <Button type="submit" variant="primary" fullWidth disabled={!ready} loading={busy}>
          {busy ? t("onboarding.auto.checking") : t("onboarding.auto.continue")}
        </Button>
        <button type="button" className="ob-link" disabled={busy} onClick={manual}>{t("onboarding.auto.manual")}</button>
      </form>
    </Card>
  );
}

function ServerGroup({ caption, prefix, form, merge, hostPlaceholder }: { caption: string; prefix: "imap" | "smtp"; form: OnboardingForm; merge: Merge; hostPlaceholder: string }) {
  const { t } = useLang();
  const security = [
    { value: "ssl", label: t("onboarding.manual.securitySsl") },
    { value: "starttls", label: t("onboarding.manual.securityStarttls") },
    { value: "none", label: t("onboarding.manual.securityNone") },
  ];
  const host = `${prefix}Host` as const;
  const port = `${prefix}Port` as const;
  const sec = `${prefix}Security` as const;
  return (
    <fieldset className="ob-form" aria-label={caption}>
      <div className="caption">{caption}</div>
      <div className="ob-grid">
        <Field label={t("onboarding.manual.host")} placeholder={hostPlaceholder} value={form[host]} onChange={(e) => merge({ [host]: e.target.value })} />
        <Field label={t("onboarding.manual.port")} inputMode="numeric" value={form[port]} onChange={(e) => merge({ [port]: e.target.value })} />
        <Field label={t("onboarding.manual.encryption")} select={security} value={form[sec]} onChange={(e) => merge({ [sec]: e.target.value })} />
      </div>
    </fieldset>
  );
}

function ManualSetupStep({ form, merge, go }: { form: OnboardingForm; merge: Merge; go: (s: Step) => void }) {
  const { t } = useLang();
  // The address is the sender of every message and marks the person's own
  // mail: the account is not checked, let alone added, without one.
  const addressOk = looksLikeAddress(form.email.trim());
  const [askAddress] = useState(!addressOk);
  return (
    <Card title={t("onboarding.manual.serverSettings")} onBack={() => go("auto")}>
      <form
        className="ob-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (addressOk) go("check");
        }}
      >
        <ServerGroup caption={t("onboarding.manual.imapSection")} prefix="imap" form={form} merge={merge} hostPlaceholder="imap.example.com" />
        <ServerGroup caption={t("onboarding.manual.smtpSection")} prefix="smtp" form={form} merge={merge} hostPlaceholder="smtp.example.com" />
        <Field
          label={t("onboarding.auto.email")}
          type="email"
          inputMode="email"
          autoComplete="email"
          placeholder="anna@example.com"
          aria-required
          data-focus-first={askAddress || undefined}
          value={form.email}
          error={form.email.trim() !== "" && !addressOk ? t("onboarding.manual.emailInvalid") : undefined}
          onChange={(e) => merge({ email: e.target.value })}
        />
        <Field label={t("onboarding.manual.senderName")} placeholder="Анна Петрова" value={form.displayName} onChange={(e) => merge({ displayName: e.target.value })} />
        <Field label={t("onboarding.manual.login")} placeholder={form.email} value={form.login} onChange={(e) => merge({ login: e.target.value })} />
        <Field label={t("onboarding.manual.password")} type="password" autoComplete="new-password" placeholder={DOTS} value={form.password} onChange={(e) => merge({ password: e.target.value })} />
        <Button type="submit" variant="primary" fullWidth disabled={!addressOk}>{t("onboarding.manual.checkAndSignIn")}</Button>
      </form>
    </Card>
  );
}

export type CheckState = "running" | "success" | "confirm-cert" | "error";
const CHECK_ROWS = ["Подключение к IMAP…", "Проверка входа…", "Подключение к SMTP…"];

function ConnectionCheckStep({ form, go, onAdded }: { form: OnboardingForm; go: (s: Step) => void; onAdded: (a: Added) => void }) {
  const { t } = useLang();
  const [state, setState] = useState<CheckState>("running");
  const [error, setError] = useState("");
  const [fingerprint, setFingerprint] = useState("");
  const [adding, setAdding] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const run = useCallback(async () => {
    setState("running");
    setError("");
    setFingerprint("");
    let result: Verification | null = null;
    try {
      result = await backend.verifyAccount(toAccountInput(form));
    } catch {
      result = null;
    }
    if (!live.current) return;
    if (result?.ok) setState("success");
    else if (result?.serverCertSha256) {
      setFingerprint(result.serverCertSha256);
      setState("confirm-cert");
    } else {
      setError(result?.error || "Не удалось подключиться.");
      setState("error");
    }
  }, [form]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void run();
  }, [run]);

  // Only a fingerprint the user has just been shown and accepted is pinned.
  const add = async (pin: string | null) => {
    setAdding(true);
    let first = true;
    try {
      first = (await backend.listAccounts()).length === 0;
    } catch {
      first = true;
    }
    try {
      const accountId = await backend.addAccount(toAccountInput(form, pin));
      if (live.current) onAdded({ accountId, first });
    } catch (e) {
      if (!live.current) return;
      const text = typeof e === "string" && e.trim() ? e : e instanceof Error && e.message ? e.message : "Не удалось сохранить аккаунт.";
      setError(text);
      setState("error");
    } finally {
      if (live.current) setAdding(false);
    }
  };

  const done = state === "success";
  return (
    <Card title="Проверка подключения">
      {(state === "running" || done) && (
        <>
          {state === "running" && (
            <div className="ob-status" role="status" aria-live="polite">
              <span className="ob-spin" aria-hidden="true" />
              {t("onboarding.check.checking")}
            </div>
          )}
          <ul className="ob-rows">
            {CHECK_ROWS.map((row) => (
              <li key={row} className={done ? "done" : undefined}>
                <span className="ob-dot" aria-hidden="true">{done && <Icon name="check" size={12} />}</span>
                {row}
              </li>
            ))}
          </ul>
          {done && <Button variant="primary" icon="check" fullWidth loading={adding} onClick={() => void add(null)}>Готово</Button>}
        </>
      )}
      {state === "confirm-cert" && (
        <div className="ob-box warn" role="alert">
          <div className="ob-box-head"><Icon name="warning" size={18} />Самоподписанный сертификат</div>
          <p>
            Сервер представил сертификат, не подписанный доверенным центром. Убедитесь, что отпечаток ниже совпадает с отпечатком вашего сервера (сверьте по независимому каналу — панель управления mailcow или другое устройство), прежде чем продолжить.
          </p>
          <div className="ob-fingerprint" role="group" aria-label="SHA-256">{formatFingerprint(fingerprint)}</div>
          <div className="actions">
            <Button disabled={adding} onClick={() => go("manual")}>Отмена</Button>
            <Button variant="primary" loading={adding} onClick={() => void add(fingerprint)}>Доверять и добавить</Button>
          </div>
        </div>
      )}
      {state === "error" && (
        <div className="ob-box bad" role="alert">
          <div className="ob-box-head"><Icon name="warning" size={18} />Не удалось войти.</div>
          <p>{error || "Сервер отклонил логин или пароль. Проверьте данные и попробуйте снова."}</p>
          <div className="actions">
            <Button onClick={() => go("manual")}>Изменить данные</Button>
            <Button variant="primary" onClick={() => void run()}>Повторить</Button>
          </div>
        </div>
      )}
    </Card>
  );
}

function IdentityStep({ form, added, next }: { form: OnboardingForm; added: Added; next: () => void }) {
  const { t } = useLang();
  const toast = useToast();
  const [name, setName] = useState(() => form.displayName.trim() || localPart(form.email.trim()));
  const [signature, setSignature] = useState("");
  const [busy, setBusy] = useState(false);
  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    setBusy(true);
    try {
      await backend.updateAccount(added.accountId, {
        displayName: name.trim(),
        password: "",
        imapHost: form.imapHost.trim(),
        imapPort: portOr(form.imapPort, 993),
        imapSecurity: form.imapSecurity,
        smtpHost: form.smtpHost.trim(),
        smtpPort: portOr(form.smtpPort, 587),
        smtpSecurity: form.smtpSecurity,
        login: form.login.trim(),
        selfAliases: [],
      });
      if (signature.trim()) await backend.setSignature(added.accountId, signature);
    } catch {
      toast.show({ text: t("onboarding.identity.saveFailed") });
    }
    setBusy(false);
    next();
  };
  return (
    <Card title={t("onboarding.identity.title")}>
      <form className="ob-form" onSubmit={(e) => void save(e)}>
        <Field label={t("onboarding.identity.nameLabel")} hint={t("onboarding.identity.nameHint")} value={name} onChange={(e) => setName(e.target.value)} />
        <div className="field">
          <label className="field-label" htmlFor="ob-signature">{t("onboarding.identity.signatureLabel")}</label>
          <textarea id="ob-signature" className="reading" style={{ minHeight: 88 }} value={signature} onChange={(e) => setSignature(e.target.value)} />
          <div className="field-hint">{t("onboarding.identity.signatureHint")}</div>
        </div>
        <Button type="submit" variant="primary" fullWidth loading={busy}>{t("common.next")}</Button>
        <button type="button" className="ob-link" disabled={busy} onClick={next}>{t("common.skip")}</button>
      </form>
    </Card>
  );
}

async function writeOne(patch: Partial<Settings>): Promise<void> {
  try {
    await backend.updateSettingsAndPush({ ...(await backend.getSettings()), ...patch });
  } catch {
    /* onboarding's choices are a convenience; settings can set them later */
  }
}

function AppearanceStep({ next }: { next: () => void }) {
  const { t } = useLang();
  return (
    <Card title={t("onboarding.appearance.title")}>
      <div className="ob-form">
        <AppearanceControls write={(field, value) => void writeOne({ [field]: value })} />
        <Button variant="primary" fullWidth onClick={next}>{t("common.next")}</Button>
        <button type="button" className="ob-link" onClick={next}>{t("common.skip")}</button>
      </div>
    </Card>
  );
}

function BehaviorStep({ next }: { next: () => void }) {
  const { t } = useLang();
  const [chosen, setChosen] = useState<{ sendDelaySecs: number; syncIntervalMin: number; syncMonths: number } | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    backend.getSettings().then(
      (s) => live && setChosen({ sendDelaySecs: s.sendDelaySecs, syncIntervalMin: s.syncIntervalMin, syncMonths: s.syncMonths }),
      () => live && setChosen({ sendDelaySecs: 5, syncIntervalMin: 5, syncMonths: 1 }),
    );
    return () => {
      live = false;
    };
  }, []);
  if (!chosen) return null;
  const tr = (list: [number, string][]): [number, string][] => list.map(([n, k]) => [n, t(k)]);
  const done = async () => {
    setBusy(true);
    await writeOne(chosen);
    setBusy(false);
    next();
  };
  return (
    <Card title={t("onboarding.behavior.title")}>
      <div className="ob-form">
        <SettingRow label={t("settings.compose.sendDelay")}>
          <NumberChoice label={t("settings.compose.sendDelay")} value={chosen.sendDelaySecs} options={tr(SEND_DELAYS)} onChange={(n) => setChosen({ ...chosen, sendDelaySecs: n })} />
        </SettingRow>
        <SettingRow label={t("settings.sync.interval")}>
          <NumberChoice label={t("settings.sync.interval")} value={chosen.syncIntervalMin} options={tr(SYNC_INTERVALS)} onChange={(n) => setChosen({ ...chosen, syncIntervalMin: n })} />
        </SettingRow>
        <SettingRow label={t("settings.sync.offlineBodies")} hint={t("settings.sync.offlineBodiesHint")}>
          <NumberChoice label={t("settings.sync.offlineBodies")} value={chosen.syncMonths} options={tr(SYNC_MONTHS)} onChange={(n) => setChosen({ ...chosen, syncMonths: n })} />
        </SettingRow>
        <Button variant="primary" fullWidth loading={busy} onClick={() => void done()}>{t("common.done")}</Button>
        <button type="button" className="ob-link" disabled={busy} onClick={next}>{t("common.skip")}</button>
      </div>
    </Card>
  );
}

function SyncStep({ finish }: { finish: () => void }) {
  const { t } = useLang();
  const [offer, setOffer] = useState(false);
  useEffect(() => {
    let live = true;
    backend.accountStatus().then(
      (s) => {
        if (!live) return;
        if (s.configured && !s.linked) setOffer(true);
        else finish();
      },
      () => live && finish(),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asked once as the step appears; `finish` is a new function each render
  }, []);
  if (!offer) return null;
  return (
    <Card title={t("sync.title")}>
      <SyncAccountForm onDone={finish} onSkip={finish} />
    </Card>
  );
}

export function OnboardingFlow() {
  const { goMain } = useApp();
  const [step, setStep] = useState<Step>("welcome");
  const [form, setForm] = useState<OnboardingForm>(INITIAL_FORM);
  const [added, setAdded] = useState<Added | null>(null);
  const merge: Merge = useCallback((part) => setForm((f) => ({ ...f, ...part })), []);
  const onAdded = (a: Added) => {
    setAdded(a);
    // The engine keeps the password now; the page has no more use for it.
    setForm((f) => ({ ...f, password: "" }));
    setStep("identity");
  };
  switch (step) {
    case "welcome":
      return <WelcomeStep next={() => setStep("auto")} />;
    case "auto":
      return <AutoSetupStep form={form} merge={merge} go={setStep} />;
    case "manual":
      return <ManualSetupStep form={form} merge={merge} go={setStep} />;
    case "check":
      return <ConnectionCheckStep form={form} go={setStep} onAdded={onAdded} />;
    case "identity":
      return added ? <IdentityStep form={form} added={added} next={() => (added.first ? setStep("appearance") : goMain())} /> : null;
    case "appearance":
      return <AppearanceStep next={() => setStep("behavior")} />;
    case "behavior":
      return <BehaviorStep next={() => setStep("sync")} />;
    case "sync":
      return <SyncStep finish={goMain} />;
  }
}
