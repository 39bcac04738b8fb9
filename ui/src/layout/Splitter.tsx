import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";

export const SPLITTER_KEY_STEP = 16;
// The handle is centred on its boundary.
const HALF_HANDLE = 5;

/** Moves a splitter's handle to `left` outside a render, while a drag shows widths React has not been given yet. */
export function placeSplitter(handle: HTMLElement, left: number): void {
  handle.style.left = `${left - HALF_HANDLE}px`;
  handle.setAttribute("aria-valuenow", String(Math.round(left)));
}

// A column boundary the pointer drags. It is also a focusable separator:
// the arrow keys move it by 16 px and Enter resets it. `onEnd` follows the
// last `onDrag` of a drag (the release, or each key press).
export function Splitter({
  left,
  onStart,
  onDrag,
  onEnd,
  onReset,
  label,
}: {
  left: number;
  onStart: () => void;
  onDrag: (d: number) => void;
  onEnd?: () => void;
  onReset: () => void;
  label: string;
}) {
  const [active, setActive] = useState(false);
  const startX = useRef(0);
  useEffect(() => () => document.body.classList.remove("resizing"), []);

  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!active) return;
    setActive(false);
    document.body.classList.remove("resizing");
    onEnd?.();
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      /* already released */
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onReset();
      return;
    }
    const step = e.key === "ArrowLeft" ? -SPLITTER_KEY_STEP : e.key === "ArrowRight" ? SPLITTER_KEY_STEP : 0;
    if (!step) return;
    e.preventDefault();
    // Each key press is a short drag from the width it starts at.
    onStart();
    onDrag(step);
    onEnd?.();
  };

  return (
    <div
      className={`splitter${active ? " splitter-active" : ""}`}
      style={{ left: left - HALF_HANDLE }}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={Math.round(left)}
      tabIndex={0}
      onPointerDown={(e) => {
        e.preventDefault();
        startX.current = e.clientX;
        onStart();
        setActive(true);
        document.body.classList.add("resizing");
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          /* capture is a nicety */
        }
      }}
      onPointerMove={(e) => {
        if (active) onDrag(e.clientX - startX.current);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={onReset}
      onKeyDown={onKeyDown}
    >
      <span className="splitter-line" />
    </div>
  );
}
