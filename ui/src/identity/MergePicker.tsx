import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Identity } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";

export function MergePicker({ excludeId, onPick, onCancel, busy = false }: { excludeId: string; onPick: (i: Identity) => void; onCancel: () => void; busy?: boolean }) {
  const { t } = useLang();
  const [all, setAll] = useState<Identity[] | null>(null);
  const [query, setQuery] = useState("");
  useEffect(() => {
    let alive = true;
    backend.listIdentities().then((l) => alive && setAll(l), () => alive && setAll([]));
    return () => {
      alive = false;
    };
  }, []);
  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    return (all ?? []).filter(
      (i) => !i.isSelf && !i.onlySpam && i.id !== excludeId && (!q || i.name.toLowerCase().includes(q) || i.primaryAddress.toLowerCase().includes(q)),
    );
  }, [all, query, excludeId]);
  const scroller = useRef<HTMLDivElement>(null);
  const rowKey = useCallback((i: number) => shown[i]!.id, [shown]);
  const v = useVirtualizer({ count: shown.length, getScrollElement: () => scroller.current, estimateSize: () => 48, overscan: 10, getItemKey: rowKey });
  return (
    <div className="merge-picker">
      <div className="merge-search">
        <input autoFocus value={query} placeholder={t("identity.mergePick.placeholder")} onChange={(e) => setQuery(e.target.value)} />
        <button type="button" className="icon-button" aria-label={t("common.close")} onClick={onCancel}>
          <Icon name="close" />
        </button>
      </div>
      {all === null ? (
        <p>{t("identity.mergePick.loading")}</p>
      ) : shown.length === 0 ? (
        <p>{t("identity.mergePick.empty")}</p>
      ) : (
        <div ref={scroller} className="merge-list" style={{ maxHeight: 320, overflow: "auto" }}>
          <div style={{ height: v.getTotalSize(), position: "relative" }}>
            {v.getVirtualItems().map((item) => {
              const i = shown[item.index]!;
              return (
                <button
                  key={item.key}
                  type="button"
                  data-index={item.index}
                  ref={v.measureElement}
                  disabled={busy}
                  className="merge-item"
                  style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
                  onClick={() => onPick(i)}
                >
                  <Avatar name={i.name} address={i.primaryAddress} size={32} />
                  <span>{i.name}</span>
                  <span>{i.primaryAddress}</span>
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
