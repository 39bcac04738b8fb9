import { useEffect, useId, useRef, type ReactNode } from "react";
import { useLang } from "../i18n/LangProvider";
import { Icon } from "./Icon";

// A dialog over a dimmed backdrop. It takes the focus when it opens, keeps
// Tab inside, and gives the focus back to where it was when it closes.
// `sheet` makes it a bottom sheet at every width, for the choices a narrow
// window offers over another dialog.
export function Modal({ title, onClose, footer, size = "md", sheet = false, children }: { title: string; onClose: () => void; footer?: ReactNode; size?: "md" | "lg"; sheet?: boolean; children?: ReactNode }) {
  const { t } = useLang();
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // A field of the dialog that took the focus as it appeared keeps it;
    // else the first field of the body that can take it, else the dialog
    // itself. A disabled field cannot hold the focus: it would stay outside
    // the dialog, out of reach of its keys.
    if (!box.current?.contains(document.activeElement)) {
      const fields = box.current?.querySelectorAll<HTMLElement>(
        ".modal-body [autofocus], .modal-body input, .modal-body select, .modal-body textarea, .modal-body button",
      );
      const first = Array.from(fields ?? []).find((el) => !el.matches(":disabled"));
      (first ?? box.current)?.focus();
    }
    return () => {
      if (before && typeof before.focus === "function" && document.contains(before)) before.focus();
    };
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      latestClose.current();
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const focusable = Array.from(box.current.querySelectorAll<HTMLElement>("button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])")).filter((el) => !el.hasAttribute("disabled"));
    if (focusable.length === 0) return;
    const first = focusable[0]!;
    const last = focusable[focusable.length - 1]!;
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };
  return (
    <div className={sheet ? "modal-backdrop modal-sheet" : "modal-backdrop"} onMouseDown={(e) => e.target === e.currentTarget && onClose()} data-testid="modal-backdrop">
      <div ref={box} className={`modal modal-${size}`} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} onKeyDown={onKeyDown}>
        <header className="modal-header">
          <h2 id={titleId} className="modal-title">{title}</h2>
          <button type="button" className="modal-close" aria-label={t("common.close")} title={t("common.close")} onClick={onClose}>
            <Icon name="close" size={18} />
          </button>
        </header>
        <div className="modal-body">{children}</div>
        {footer && <footer className="modal-footer">{footer}</footer>}
      </div>
    </div>
  );
}
