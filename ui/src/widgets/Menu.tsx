import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Icon, type IconName } from "./Icon";

export interface MenuItem {
  label: string;
  icon?: IconName;
  checked?: boolean;
  danger?: boolean;
  separatorBefore?: boolean;
  onSelect: () => void;
}

// The shared item list: arrows, Home and End move, Enter chooses, Escape
// and a press outside close.
function MenuList({ items, onClose, style, className }: { items: MenuItem[]; onClose: () => void; style?: React.CSSProperties; className?: string }) {
  const listRef = useRef<HTMLDivElement>(null);
  const buttons = () => Array.from(listRef.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]") ?? []);
  useEffect(() => {
    buttons()[0]?.focus();
    const onDown = (e: MouseEvent) => {
      if (listRef.current && !listRef.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [onClose]);
  const onKey = (e: KeyboardEvent) => {
    const list = buttons();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const move = (i: number) => {
      e.preventDefault();
      list[(i + list.length) % list.length]?.focus();
    };
    if (e.key === "ArrowDown") move(at + 1);
    else if (e.key === "ArrowUp") move(at - 1);
    else if (e.key === "Home") move(0);
    else if (e.key === "End") move(list.length - 1);
    else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };
  return (
    <div ref={listRef} role="menu" className={`menu ${className ?? ""}`} style={style} onKeyDown={onKey}>
      {items.map((item, i) => (
        <div key={i}>
          {item.separatorBefore && <div role="separator" className="menu-separator" />}
          <button
            type="button"
            role={item.checked === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={item.checked}
            className={`menu-item${item.danger ? " menu-item-danger" : ""}`}
            onClick={() => {
              onClose();
              item.onSelect();
            }}
          >
            {item.icon && <Icon name={item.icon} size={16} />}
            <span className="menu-label">{item.label}</span>
            {item.checked && <Icon name="check" size={16} className="menu-check" />}
          </button>
        </div>
      ))}
    </div>
  );
}

export function Menu({ trigger, items, align = "start", direction = "down" }: {
  trigger: (props: { onClick: () => void; "aria-expanded": boolean; "aria-haspopup": "menu" }) => ReactNode;
  items: MenuItem[];
  align?: "start" | "end";
  direction?: "down" | "up";
}) {
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <span className="menu-anchor">
      {trigger({ onClick: () => setOpen((o) => !o), "aria-expanded": open, "aria-haspopup": "menu" })}
      {open && <MenuList items={items} onClose={close} className={`menu-${align} menu-${direction}`} />}
    </span>
  );
}

export const MENU_EDGE_PX = 8;

/** Where a menu of the given size goes so that it stays inside the window. */
export function placeInWindow(x: number, y: number, width: number, height: number, winW: number, winH: number) {
  return {
    left: Math.max(MENU_EDGE_PX, Math.min(x, winW - width - MENU_EDGE_PX)),
    top: Math.max(MENU_EDGE_PX, Math.min(y, winH - height - MENU_EDGE_PX)),
  };
}

export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  const [pos, setPos] = useState({ left: x, top: y });
  const wrap = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = wrap.current?.firstElementChild?.getBoundingClientRect();
    setPos(placeInWindow(x, y, box?.width ?? 0, box?.height ?? 0, window.innerWidth, window.innerHeight));
  }, [x, y]);
  return (
    <div ref={wrap} className="context-menu" style={{ position: "fixed", left: pos.left, top: pos.top }}>
      <MenuList items={items} onClose={onClose} />
    </div>
  );
}
