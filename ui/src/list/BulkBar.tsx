import type { ConversationRow as Row } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import type { ConversationActions, Verb } from "./useConversationActions";

/** What can be done to the ticked conversations of a folder at once. */
export function BulkBar({
  shown,
  ticked,
  special,
  actions,
  setTicked,
}: {
  shown: Row[];
  /** The ticked rows among those shown. */
  ticked: Row[];
  special: string | undefined;
  actions: ConversationActions;
  setTicked: (ids: Set<string>) => void;
}) {
  const { t } = useLang();
  const bulkMove = (verb: Verb) => {
    setTicked(new Set());
    for (const r of ticked) void actions.remove(r, verb);
  };
  return (
    <div className="bulk-bar" role="toolbar">
      <input
        type="checkbox"
        aria-label={t("conversationList.bulk.selected", { n: ticked.length })}
        checked={ticked.length === shown.length}
        onChange={() => setTicked(ticked.length === shown.length ? new Set() : new Set(shown.map((r) => r.id)))}
      />
      <span>{t("conversationList.bulk.selected", { n: ticked.length })}</span>
      <Button size="sm" onClick={() => { for (const r of ticked) if (r.unread > 0) void actions.toggleRead(r); }}>
        {t("conversationList.actions.markRead")}
      </Button>
      {special !== "archive" && <Button size="sm" onClick={() => bulkMove("archived")}>{t("common.archive")}</Button>}
      {special === "junk" ? (
        <Button size="sm" onClick={() => bulkMove("notSpam")}>{t("common.notSpam")}</Button>
      ) : (
        <Button size="sm" onClick={() => bulkMove("spam")}>{t("common.spam")}</Button>
      )}
      <Button size="sm" variant="danger" onClick={() => bulkMove("deleted")}>{t("common.delete")}</Button>
      <button type="button" className="icon-button" aria-label={t("common.close")} onClick={() => setTicked(new Set())}>
        <Icon name="close" />
      </button>
    </div>
  );
}
