import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useLang } from "../i18n/LangProvider";
import { Icon } from "./Icon";

// The dialogs open now. The topmost one holds no other open dialog (a
// dialog opened from another sits inside it); among side-by-side ones the
// last opened is on top.
const openDialogs: HTMLElement[] = [];

function topDialog(): HTMLElement | undefined {
  const shown = openDialogs.filter((d) => d.isConnected);
  for (let i = shown.length - 1; i >= 0; i--) {
    const d = shown[i]!;
    if (!shown.some((other) => other !== d && d.contains(other))) return d;
  }
  return undefined;
}

// Focus left with nobody: the focused control was taken out of the page
// (a pane replaced the button that opened it) and the focus fell to the
// page itself, where no dialog's keys reach.
const focusLost = () => document.activeElement === null || document.activeElement === document.body;

const CONTROLS = "input, select, textarea, button, a[href], label, [contenteditable], [tabindex]";

// A press on the dialog's empty space, away from every control and every
// text, leaves the focus in the field that has it, as a native window does:
// the dialog itself would take it, and what is typed next would go nowhere.
// Text keeps its press, so it can still be selected.
function keepFocusOnBlank(e: React.MouseEvent<HTMLElement>) {
  const dialog = e.currentTarget;
  const target = e.target as Element;
  const focused = document.activeElement;
  if (focused === dialog || !dialog.contains(focused)) return;
  if (target.closest(CONTROLS) !== dialog) return;
  const ownText = Array.from(target.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim() !== "");
  if (!ownText) e.preventDefault();
}

// A dialog over a dimmed backdrop. It takes the focus when it opens, keeps
// Tab inside, and gives the focus back to where it was when it closes.
// While it is the topmost dialog, Escape closes it wherever the focus is,
// and focus that falls out of it comes back in. `sheet` makes it a bottom
// sheet at every width, for the choices a narrow window offers over
// another dialog.
export function Modal({ title, onClose, footer, size = "md", sheet = false, children }: { title: string; onClose: () => void; footer?: ReactNode; size?: "md" | "lg"; sheet?: boolean; children?: ReactNode }) {
  const { t } = useLang();
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  // Where the focus was as the dialog began to appear: a field of it that
  // focuses itself on mounting does so before any effect of the dialog runs.
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  useEffect(() => {
    // A field of the dialog that took the focus as it appeared keeps it;
    // else the first field of the body that can take it, else the dialog
    // itself. A disabled field cannot hold the focus: it would stay outside
    // the dialog, out of reach of its keys.
    if (!box.current?.contains(document.activeElement)) {
      // Its own body: a dialog opened inside another's body would else
      // match the outer body with its header's close button.
      const fields = box.current?.querySelectorAll<HTMLElement>(
        ":scope > .modal-body :is([autofocus], input, select, textarea, button)",
      );
      const first = Array.from(fields ?? []).find((el) => !el.matches(":disabled"));
      (first ?? box.current)?.focus();
    }
    return () => {
      if (before && typeof before.focus === "function" && document.contains(before)) before.focus();
    };
  }, [before]);
  useEffect(() => {
    const self = box.current;
    if (!self) return;
    openDialogs.push(self);
    const onTop = () => topDialog() === self;
    const regain = () => self.focus({ preventScroll: true });
    const onWindowKey = (e: KeyboardEvent) => {
      if (!onTop() || e.isComposing) return;
      // Keys a control of the dialog answered itself (a menu's Escape, a
      // field's own) stop before the window.
      if (e.key === "Escape") {
        e.preventDefault();
        latestClose.current();
        return;
      }
      if (!self.contains(e.target as Node)) regain();
    };
    const onFocusIn = (e: FocusEvent) => {
      if (onTop() && !self.contains(e.target as Node)) regain();
    };
    const watch = new MutationObserver(() => {
      if (onTop() && focusLost()) regain();
    });
    watch.observe(self, { childList: true, subtree: true });
    window.addEventListener("keydown", onWindowKey);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      watch.disconnect();
      window.removeEventListener("keydown", onWindowKey);
      document.removeEventListener("focusin", onFocusIn);
      openDialogs.splice(openDialogs.indexOf(self), 1);
    };
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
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
      <div ref={box} className={`modal modal-${size}`} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} onKeyDown={onKeyDown} onMouseDown={keepFocusOnBlank}>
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
