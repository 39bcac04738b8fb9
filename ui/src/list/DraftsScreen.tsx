import { useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { DraftItem } from "../bridge/types";
import { useLiveLoad } from "../hooks/useLiveLoad";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { avatarColor } from "../widgets/avatar";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { Menu } from "../widgets/Menu";
import { RowSkeleton } from "../widgets/Skeleton";
import { ListHeader } from "./ListHeader";
import "./list.css";

/**
 * The text shown after a draft's subject: none when it only repeats the
 * subject (a draft saved here takes its subject as its snippet).
 */
export function snippetOf(d: Pick<DraftItem, "subject" | "snippet">): string {
  const snippet = d.snippet.trim();
  return snippet === d.subject.trim() ? "" : snippet;
}

export function DraftsScreen({ onMenu }: { onMenu?: (() => void) | undefined }) {
  const { t } = useLang();
  const toast = useToast();
  const { openOverlay } = useApp();
  const [drafts, setDrafts] = useState<DraftItem[]>([]);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const loadedAfter = useRef(0);
  const { status, load } = useLiveLoad(
    "",
    () => backend.listDrafts(),
    (list) => {
      loadedAfter.current++;
      setDrafts(list);
    },
  );

  const unhide = (ids: string[]) =>
    setHidden((s) => {
      const n = new Set(s);
      for (const id of ids) n.delete(id);
      return n;
    });

  const remove = async (items: DraftItem[]) => {
    const ids = items.map((d) => d.id);
    const positions = items.map((d) => [d, drafts.findIndex((x) => x.id === d.id)] as const);
    const loadsBefore = loadedAfter.current;
    setHidden((s) => new Set([...s, ...ids]));
    setTicked(new Set());
    try {
      const actions = await backend.delete(ids);
      toast.show({
        text: ids.length === 1 ? t("drafts.deleted") : t("drafts.deletedMany", { n: ids.length }),
        actionLabel: t("common.undo"),
        onAction: () => {
          void (async () => {
            unhide(ids);
            const done = await Promise.all(actions.map((a) => backend.undoAction(a).catch(() => false)));
            if (!done.some(Boolean)) toast.show({ text: t("drafts.undoFailed") });
            void load(false);
          })();
        },
      });
    } catch {
      unhide(ids);
      // Put them back where they were, unless a reload already brought them.
      if (loadedAfter.current === loadsBefore) {
        setDrafts((list) => {
          const out = [...list];
          for (const [d, at] of positions) if (!out.some((x) => x.id === d.id)) out.splice(Math.max(0, at), 0, d);
          return out;
        });
      }
      toast.show({ text: t("drafts.deleteFailed") });
    }
    await load(false);
    unhide(ids);
  };

  const shown = drafts.filter((d) => !hidden.has(d.id));
  const open = (d: DraftItem) => openOverlay({ kind: "compose", mode: "edit", messageId: d.id });
  const tickedShown = shown.filter((d) => ticked.has(d.id));
  return (
    <section className="list-column" data-screen="DraftsScreen">
      <div className={tickedShown.length > 0 ? "list-head list-head-selecting" : "list-head"}>
        <ListHeader onMenu={onMenu} />
        {tickedShown.length > 0 && (
          <div className="bulk-bar" role="toolbar">
            <input
              type="checkbox"
              aria-label={t("drafts.selected", { n: tickedShown.length })}
              checked={tickedShown.length === shown.length}
              onChange={() => setTicked(tickedShown.length === shown.length ? new Set() : new Set(shown.map((d) => d.id)))}
            />
            <span>{t("drafts.selected", { n: tickedShown.length })}</span>
            <Button size="sm" variant="danger" onClick={() => void remove(tickedShown)}>{t("common.delete")}</Button>
            <button type="button" className="icon-button" aria-label={t("common.close")} onClick={() => setTicked(new Set())}>
              <Icon name="close" />
            </button>
          </div>
        )}
      </div>
      {status === "loading" && Array.from({ length: 4 }, (_, i) => <RowSkeleton key={i} />)}
      {status === "error" && <p className="list-empty">{t("drafts.loadFailed")}</p>}
      {status === "ready" && shown.length === 0 && <p className="list-empty">{t("drafts.empty")}</p>}
      {status === "ready" &&
        shown.map((d) => (
          <div
            key={d.id}
            className="draft-row"
            data-draft-id={d.id}
            role="button"
            tabIndex={0}
            onClick={() => open(d)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                open(d);
              }
            }}
          >
            <span className="conv-rail" style={{ background: avatarColor(d.toAddress ?? "") }} />
            <input
              type="checkbox"
              className="draft-check"
              aria-label={t("drafts.select")}
              checked={ticked.has(d.id)}
              onClick={(e) => e.stopPropagation()}
              onChange={() =>
                setTicked((s) => {
                  const n = new Set(s);
                  if (n.has(d.id)) n.delete(d.id);
                  else n.add(d.id);
                  return n;
                })
              }
            />
            <Avatar name={d.toName ?? d.toLabel} address={d.toAddress ?? ""} size={40} />
            <span className="draft-lines">
              <span className="draft-line1">
                <span className="draft-to">{d.toLabel}</span>
                <span className="draft-time">{d.timeLabel}</span>
              </span>
              <span className="draft-line2">
                <span className="draft-subject">{d.subject}</span>
                {snippetOf(d) && <span className="draft-snippet">{snippetOf(d)}</span>}
              </span>
            </span>
            <span className="draft-menu" onClick={(e) => e.stopPropagation()}>
              <Menu
                align="end"
                items={[
                  { label: t("drafts.open"), onSelect: () => open(d) },
                  { label: t("drafts.delete"), danger: true, onSelect: () => void remove([d]) },
                ]}
                trigger={(p) => (
                  <button type="button" className="icon-button" aria-label="Действия" {...p}>
                    <Icon name="more" size={16} />
                  </button>
                )}
              />
            </span>
          </div>
        ))}
    </section>
  );
}
