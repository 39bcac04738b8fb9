import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backend, heldIdentities } from "../bridge/backend";
import type { Identity } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import "./identity.css";

const ROW_PX = 48;
const rowSize = () => ROW_PX;

export function MergePicker({ excludeId, onPick, onCancel, busy = false }: { excludeId: string; onPick: (i: Identity) => void; onCancel: () => void; busy?: boolean }) {
  const { t } = useLang();
  // The last answer shows at once; this opening's own answer replaces it.
  const [all, setAll] = useState<readonly Identity[] | null>(heldIdentities);
  const [query, setQuery] = useState("");
  useEffect(() => {
    let alive = true;
    backend.listIdentities().then(
      (l) => alive && setAll(l),
      () => alive && setAll((held) => held ?? []),
    );
    return () => {
      alive = false;
    };
  }, []);
  // Those that may be merged with, once per answer; the lower-cased texts a
  // query is matched against only once someone types.
  const eligible = useMemo(() => (all ?? []).filter((i) => !i.isSelf && !i.onlySpam && i.id !== excludeId), [all, excludeId]);
  const lowered = useMemo(() => {
    let texts: { names: string[]; addresses: string[] } | null = null;
    return () =>
      (texts ??= {
        names: eligible.map((i) => i.name.toLowerCase()),
        addresses: eligible.map((i) => i.primaryAddress.toLowerCase()),
      });
  }, [eligible]);
  const q = query.trim().toLowerCase();
  const shown = useMemo(() => {
    if (!q) return eligible;
    const { names, addresses } = lowered();
    const out: Identity[] = [];
    for (let k = 0; k < eligible.length; k++) if (names[k]!.includes(q) || addresses[k]!.includes(q)) out.push(eligible[k]!);
    return out;
  }, [eligible, lowered, q]);
  const scroller = useRef<HTMLDivElement>(null);
  const rowKey = useCallback((i: number) => shown[i]!.id, [shown]);
  const v = useVirtualizer({ count: shown.length, getScrollElement: () => scroller.current, estimateSize: rowSize, overscan: 10, getItemKey: rowKey });
  return (
    <div className="merge-picker">
      <div className="merge-search">
        <input autoFocus value={query} placeholder={t("identity.mergePick.placeholder")} aria-label={t("identity.mergePick.placeholder")} onChange={(e) => setQuery(e.target.value)} />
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
