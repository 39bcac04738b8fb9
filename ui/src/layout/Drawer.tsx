import { useEffect } from "react";
import { Rail } from "../rail/Rail";

export function Drawer({ open, onClose }: { open: boolean; onClose: () => void }) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      // A dialog over the drawer takes its own Escape.
      if (e.key === "Escape" && !document.querySelector('[aria-modal="true"]')) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onClose]);
  return (
    <div className={`drawer${open ? " drawer-open" : ""}`} aria-hidden={!open} inert={!open || undefined} data-testid="drawer">
      <div className="drawer-backdrop" onClick={onClose} data-testid="drawer-backdrop" />
      <div className="drawer-panel">{open && <Rail inDrawer onNavigate={onClose} onClose={onClose} />}</div>
    </div>
  );
}
