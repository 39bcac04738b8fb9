import { useState } from "react";
import { backend } from "../bridge/backend";
import type { OutboxItem } from "../bridge/types";
import { useLiveLoad } from "../hooks/useLiveLoad";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { RowSkeleton } from "../widgets/Skeleton";
import { ListHeader } from "./ListHeader";
import "./list.css";

type Busy = { id: string; op: "cancel" | "retry" | "discard" };

export function OutboxScreen({ onMenu }: { onMenu?: (() => void) | undefined }) {
  const { t } = useLang();
  const toast = useToast();
  const [items, setItems] = useState<OutboxItem[]>([]);
  const [armed, setArmed] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy[]>([]);
  const { status, reload } = useLiveLoad("", () => backend.listOutbox(), setItems);

  const run = async (b: Busy, call: () => Promise<boolean>, ok: string, notOk: string) => {
    setBusy((l) => [...l, b]);
    try {
      if (await call()) {
        toast.show({ text: t(ok) });
        reload();
      } else toast.show({ text: t(notOk) });
    } catch {
      /* the item stays as it was */
    } finally {
      setBusy((l) => l.filter((x) => x !== b));
    }
  };
  const isBusy = (id: string, op: Busy["op"]) => busy.some((b) => b.id === id && b.op === op);

  return (
    <section className="list-column" data-screen="OutboxScreen">
      <ListHeader onMenu={onMenu} />
      {status === "loading" && Array.from({ length: 4 }, (_, i) => <RowSkeleton key={i} />)}
      {status === "error" && <p className="list-empty">{t("outbox.loadFailed")}</p>}
      {status === "ready" && items.length === 0 && <p className="list-empty">{t("outbox.empty")}</p>}
      {status === "ready" &&
        items.map((item) => (
          <div key={item.id} className="outbox-row" data-outbox-id={item.id}>
            <span className="outbox-lines">
              <span className="outbox-line1">
                <span className="outbox-to">{item.toLabel}</span>
                <span className={`badge outbox-state outbox-state-${item.state}`}>
                  <Icon name={item.state === "error" ? "warning" : item.state === "sending" ? "send" : "sync"} size={14} />
                  {t(`outbox.states.${item.state}`)}
                </span>
              </span>
              <span className="outbox-subject">{item.subject}</span>
              {item.state === "error" && item.lastError && <span className="outbox-error">{item.lastError}</span>}
            </span>
            <span className="outbox-actions">
              {item.state === "queued" && (
                <Button size="sm" aria-label={t("outbox.cancelAria")} disabled={isBusy(item.id, "cancel")}
                  onClick={() => void run({ id: item.id, op: "cancel" }, () => backend.cancelSend(item.id), "outbox.cancelled", "outbox.cancelFailed")}>
                  {t("common.undo")}
                </Button>
              )}
              {item.state === "error" && (
                <>
                  <Button size="sm" disabled={isBusy(item.id, "retry") || isBusy(item.id, "discard")}
                    onClick={() => void run({ id: item.id, op: "retry" }, () => backend.retryOutbox(item.id), "outbox.retried", "outbox.retryFailed")}>
                    {t("outbox.retry")}
                  </Button>
                  <Button size="sm" variant={armed === item.id ? "danger" : "secondary"} aria-label={t("outbox.discardAria")} disabled={isBusy(item.id, "discard")}
                    onClick={() => {
                      if (armed !== item.id) {
                        setArmed(item.id);
                        return;
                      }
                      setArmed(null);
                      void run({ id: item.id, op: "discard" }, () => backend.discardOutbox(item.id), "outbox.discarded", "outbox.discardFailed");
                    }}>
                    {armed === item.id ? t("outbox.discardConfirm") : t("outbox.discard")}
                  </Button>
                </>
              )}
            </span>
          </div>
        ))}
    </section>
  );
}
