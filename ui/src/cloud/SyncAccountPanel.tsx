// The cloud account block of the settings' sync section.
import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { AccountStatusVm, DeviceVm } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { MIN_CLOUD_PASSWORD, SyncAccountForm, errorText } from "./SyncAccountForm";
import "./cloud.css";

const date = (text: string) => new Date(text).toLocaleDateString();
const dateTime = (text: string) => new Date(text).toLocaleString();

type Run = (action: () => Promise<unknown>, success: string, after?: () => void) => Promise<void>;

function SubscriptionRow({ subscription: sub, busy, run }: { subscription: AccountStatusVm["subscription"]; busy: boolean; run: Run }) {
  const { t } = useLang();
  return (
    <div className="cloud-row">
      <span className="cloud-label">{t("sync.subscription")}</span>
      {sub ? (
        <>
          <div>{t("sync.subscriptionState", { plan: sub.plan, status: sub.status, until: date(sub.currentPeriodEnd) })}</div>
          {sub.isBeta && <div className="cloud-hint">{t("sync.betaFree")}</div>}
          <div>
            {sub.cancelAtPeriodEnd ? (
              <Button size="sm" disabled={busy} onClick={() => void run(backend.subscriptionResume, "sync.resumed")}>{t("sync.resume")}</Button>
            ) : (
              <Button size="sm" disabled={busy} onClick={() => void run(backend.subscriptionCancel, "sync.cancelled")}>{t("sync.cancel")}</Button>
            )}
          </div>
        </>
      ) : (
        <div className="cloud-hint">{t("sync.subscriptionOffline")}</div>
      )}
    </div>
  );
}

/** The devices signed in to the cloud account; this one signs out, the others are revoked. */
function DeviceList({ devices, busy, run }: { devices: DeviceVm[]; busy: boolean; run: Run }) {
  const { t } = useLang();
  return (
    <div className="cloud-row">
      <span className="cloud-label">{t("sync.devices")}</span>
      {devices.length === 0 ? (
        <div className="cloud-hint">{t("sync.devicesOffline")}</div>
      ) : (
        devices.map((d) => (
          <div key={d.id} className="cloud-device" data-device={d.id}>
            <div className="cloud-device-main">
              <div>
                {d.name}
                {d.isCurrent && <span className="cloud-badge">{t("sync.thisDevice")}</span>}
              </div>
              <div className="cloud-hint">{`${d.platform} · ${date(d.lastSeenAt)}`}</div>
            </div>
            <Button size="sm" disabled={busy} onClick={() => void run(() => backend.accountRevokeDevice(d.id), d.isCurrent ? "sync.loggedOut" : "sync.deviceRevoked")}>
              {d.isCurrent ? t("sync.signOut") : t("sync.revoke")}
            </Button>
          </div>
        ))
      )}
    </div>
  );
}

export function SyncAccountPanel() {
  const { t } = useLang();
  const toast = useToast();
  const [status, setStatus] = useState<AccountStatusVm | null>(null);
  const [devices, setDevices] = useState<DeviceVm[]>([]);
  const [busy, setBusy] = useState(false);
  const [changing, setChanging] = useState(false);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [deleting, setDeleting] = useState(false);
  const [deletePassword, setDeletePassword] = useState("");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    let s: AccountStatusVm;
    try {
      s = await backend.accountStatus();
    } catch {
      return;
    }
    if (!live.current) return;
    setStatus(s);
    if (!s.linked) {
      setDevices([]);
      return;
    }
    try {
      const list = await backend.accountDevices();
      if (live.current) setDevices(list);
    } catch {
      if (live.current) setDevices([]);
    }
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);

  const run: Run = async (action, success, after) => {
    setBusy(true);
    try {
      await action();
      if (!live.current) return;
      after?.();
      toast.show({ text: t(success) });
      await refresh();
    } catch (e) {
      if (live.current) toast.show({ text: errorText(e) });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  if (!status) return null;
  const title = <div className="cloud-panel-title">{t("sync.accountTitle")}</div>;
  if (!status.configured)
    return (
      <div className="cloud-panel">
        {title}
        <div className="cloud-hint">{t("sync.notConfigured")}</div>
      </div>
    );
  if (!status.linked)
    return (
      <div className="cloud-panel">
        {title}
        <SyncAccountForm onDone={() => void refresh()} />
      </div>
    );

  const email = status.email ?? "";
  const canChange = current !== "" && next.length >= MIN_CLOUD_PASSWORD && next === repeat;
  return (
    <div className="cloud-panel">
      {title}
      <div className="mono">{status.email}</div>
      <div className="cloud-hint">{status.lastSyncAt ? t("sync.lastSyncAt", { at: dateTime(status.lastSyncAt) }) : t("sync.lastSyncNever")}</div>
      <div className="cloud-hint">{t("sync.privacy")}</div>

      <SubscriptionRow subscription={status.subscription} busy={busy} run={run} />
      <DeviceList devices={devices} busy={busy} run={run} />

      {changing ? (
        <form
          className="cloud-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!canChange || busy) return;
            void run(() => backend.accountChangePassword(email, current, next), "sync.passwordChanged", () => {
              setChanging(false);
              setCurrent("");
              setNext("");
              setRepeat("");
            });
          }}
        >
          <span className="cloud-label">{t("sync.changePassword")}</span>
          <Field label={t("sync.currentPassword")} type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
          <Field label={t("sync.newPassword")} type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
          <Field label={t("sync.repeat")} type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
          <div className="cloud-hint">{t("sync.changePasswordHint")}</div>
          <div className="cloud-actions">
            <Button type="submit" size="sm" variant="primary" disabled={!canChange || busy} loading={busy}>{t("sync.changePasswordSubmit")}</Button>
            <Button size="sm" variant="tertiary" onClick={() => setChanging(false)}>{t("common.cancel")}</Button>
          </div>
        </form>
      ) : (
        <div className="cloud-actions">
          <Button disabled={busy} onClick={() => void run(async () => { await backend.syncPull(); await backend.syncPush(); }, "sync.syncedNow")}>{t("sync.syncNow")}</Button>
          <Button disabled={busy} onClick={() => setChanging(true)}>{t("sync.changePassword")}</Button>
          <Button disabled={busy} onClick={() => void run(backend.accountLogout, "sync.loggedOut")}>{t("sync.signOut")}</Button>
        </div>
      )}

      {deleting ? (
        <form
          className="cloud-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (deletePassword === "" || busy) return;
            void run(() => backend.accountDelete(email, deletePassword), "sync.accountDeleted", () => {
              setDeleting(false);
              setDeletePassword("");
            });
          }}
        >
          <span className="cloud-label">{t("sync.deleteAccount")}</span>
          <div className="cloud-danger-text">{t("sync.deleteAccountWarning")}</div>
          <Field label={t("sync.currentPassword")} type="password" autoComplete="current-password" value={deletePassword} onChange={(e) => setDeletePassword(e.target.value)} />
          <div className="cloud-actions">
            <Button type="submit" size="sm" variant="danger" disabled={deletePassword === "" || busy} loading={busy}>{t("sync.deleteAccountSubmit")}</Button>
            <Button size="sm" variant="tertiary" onClick={() => { setDeleting(false); setDeletePassword(""); }}>{t("common.cancel")}</Button>
          </div>
        </form>
      ) : (
        <button type="button" className="cloud-danger-link" disabled={busy} onClick={() => setDeleting(true)}>{t("sync.deleteAccount")}</button>
      )}
    </div>
  );
}
