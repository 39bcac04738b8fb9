import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Icon } from "../widgets/Icon";

export interface Toast {
  text: string;
  actionLabel?: string;
  onAction?: () => void;
  duration?: number;
  countdownSec?: number;
}

interface Shown extends Toast {
  id: number;
}

export const DEFAULT_TOAST_MS = 4000;

interface ToastApi {
  show: (toast: Toast) => number;
  replace: (id: number, toast: Toast) => void;
  dismiss: (id: number) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

function Countdown({ from }: { from: number }) {
  const [left, setLeft] = useState(from);
  useEffect(() => {
    setLeft(from);
    const timer = setInterval(() => setLeft((n) => (n > 0 ? n - 1 : 0)), 1000);
    return () => clearInterval(timer);
  }, [from]);
  return <span className="toast-countdown tnum"> {left}с</span>;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Shown[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const dismiss = useCallback((id: number) => {
    const timer = timers.current.get(id);
    if (timer) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const arm = useCallback(
    (id: number, toast: Toast) => {
      const ms = toast.duration ?? DEFAULT_TOAST_MS;
      if (ms > 0) timers.current.set(id, setTimeout(() => dismiss(id), ms));
    },
    [dismiss],
  );

  const show = useCallback(
    (toast: Toast) => {
      const id = nextId.current++;
      setToasts((list) => [...list, { ...toast, id }]);
      arm(id, toast);
      return id;
    },
    [arm],
  );

  const replace = useCallback(
    (id: number, toast: Toast) => {
      const timer = timers.current.get(id);
      if (timer) clearTimeout(timer);
      timers.current.delete(id);
      setToasts((list) =>
        list.some((t) => t.id === id) ? list.map((t) => (t.id === id ? { ...toast, id } : t)) : [...list, { ...toast, id }],
      );
      arm(id, toast);
    },
    [arm],
  );

  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const t of map.values()) clearTimeout(t);
      map.clear();
    };
  }, []);

  const api = useMemo(() => ({ show, replace, dismiss }), [show, replace, dismiss]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="toast-stack" role="region" aria-label="Уведомления" aria-live="polite">
        {[...toasts].reverse().map((t) => (
          <div key={t.id} className="toast" role="status">
            <span className="toast-text">
              {t.text}
              {t.countdownSec !== undefined && <Countdown from={t.countdownSec} />}
            </span>
            {t.actionLabel && (
              <button
                type="button"
                className="toast-action"
                onClick={() => {
                  t.onAction?.();
                  dismiss(t.id);
                }}
              >
                {t.actionLabel}
              </button>
            )}
            <button type="button" className="toast-close" aria-label="Скрыть" title="Скрыть" onClick={() => dismiss(t.id)}>
              <Icon name="close" size={16} />
            </button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const v = useContext(ToastContext);
  if (!v) throw new Error("useToast must be used within ToastProvider");
  return v;
}
