import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Identity } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { NOTHING_LOADED, RANGE_PAGE, wanted, withRange, type Loaded } from "../list/listRanges";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import "./identity.css";

const ROW_PX = 48;
const rowSize = () => ROW_PX;
const OVERSCAN = 10;

type Choice = Loaded<Identity>;

// The first range offered for the identity of the card last opened, kept
// from the last answer: a picker opened again lists people at once, and the
// card asks for it as it opens, so the first picker does too.
let lastFirstRange: { excludeId: string; choice: Choice } | null = null;

function askFirstRange(excludeId: string, query: string): Promise<Choice> {
  return backend.listIdentityRange(excludeId, query, 0, RANGE_PAGE).then((r) => {
    const choice = withRange(NOTHING_LOADED, r.total, 0, r.rows, true);
    if (!query) lastFirstRange = { excludeId, choice };
    return choice;
  });
}

/** Asks for the people the picker of `excludeId`'s card offers first, before it opens. */
export function preloadMergeChoice(excludeId: string): void {
  lastFirstRange = null;
  askFirstRange(excludeId, "").catch(() => {});
}

export function MergePicker({ excludeId, onPick, onCancel, busy = false }: { excludeId: string; onPick: (i: Identity) => void; onCancel: () => void; busy?: boolean }) {
  const { t } = useLang();
  const [query, setQuery] = useState("");
  // The people offered for the query last answered, a range at a time; the
  // engine matches the query, so each one typed asks again.
  const [choice, setChoice] = useState<Choice | null>(() => (lastFirstRange?.excludeId === excludeId ? lastFirstRange.choice : null));
  const choiceRef = useRef(choice);
  choiceRef.current = choice;
  const asked = useRef({ seq: 0, query: "", extending: false });
  useEffect(() => {
    const mine = ++asked.current.seq;
    asked.current.query = query;
    // No further range until this query's first answer replaces the choice shown.
    asked.current.extending = true;
    const settle = (next: (held: Choice | null) => Choice) => {
      if (mine !== asked.current.seq) return;
      asked.current.extending = false;
      setChoice(next);
    };
    askFirstRange(excludeId, query).then(
      (c) => settle(() => c),
      () => settle((held) => held ?? NOTHING_LOADED),
    );
  }, [excludeId, query]);

  const shown = useMemo(() => choice?.slots ?? [], [choice]);
  const scroller = useRef<HTMLDivElement>(null);
  const rowKey = useCallback((i: number) => shown[i]?.id ?? `place-${i}`, [shown]);
  const v = useVirtualizer({ count: shown.length, getScrollElement: () => scroller.current, estimateSize: rowSize, overscan: OVERSCAN, getItemKey: rowKey });
  const items = v.getVirtualItems();
  const first = items[0]?.index;
  const last = items.at(-1)?.index;

  // The places scrolled to, one range at a time; an answer for another
  // query or a changed choice is dropped.
  const extend = useCallback(
    (from: number, to: number) => {
      const c = choiceRef.current;
      if (!c || asked.current.extending) return;
      const range = wanted(c, from, to);
      if (!range) return;
      const mine = asked.current.seq;
      asked.current.extending = true;
      backend.listIdentityRange(excludeId, asked.current.query, range.offset, range.limit).then(
        (r) => {
          if (mine !== asked.current.seq) return;
          asked.current.extending = false;
          const now = choiceRef.current;
          if (!now || r.total !== now.slots.length) return;
          setChoice(withRange(now, r.total, range.offset, r.rows, false));
        },
        () => {
          if (mine === asked.current.seq) asked.current.extending = false;
        },
      );
    },
    [excludeId],
  );
  useEffect(() => {
    if (first !== undefined && last !== undefined) extend(first, last);
  }, [first, last, choice, extend]);

  return (
    <div className="merge-picker">
      <div className="merge-search">
        <input autoFocus value={query} placeholder={t("identity.mergePick.placeholder")} aria-label={t("identity.mergePick.placeholder")} onChange={(e) => setQuery(e.target.value)} />
        <button type="button" className="icon-button" aria-label={t("common.close")} onClick={onCancel}>
          <Icon name="close" />
        </button>
      </div>
      {choice === null ? (
        <p>{t("identity.mergePick.loading")}</p>
      ) : shown.length === 0 ? (
        <p>{t("identity.mergePick.empty")}</p>
      ) : (
        <div ref={scroller} className="merge-list" style={{ maxHeight: 320, overflow: "auto" }}>
          <div style={{ height: v.getTotalSize(), position: "relative" }}>
            {items.map((item) => {
              const i = shown[item.index];
              const place = { position: "absolute", top: 0, left: 0, width: "100%", height: ROW_PX, transform: `translateY(${item.start}px)` } as const;
              // A place not loaded yet keeps its height until its person comes.
              if (!i) return <div key={item.key} data-index={item.index} className="merge-item-pending" aria-busy style={place} />;
              return (
                <button key={item.key} type="button" data-index={item.index} disabled={busy} className="merge-item" style={{ ...place, height: undefined }} onClick={() => onPick(i)}>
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
