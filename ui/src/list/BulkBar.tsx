import type { ConversationRow as Row } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import type { ConversationActions, Verb } from "./useConversationActions";

/** What can be done to the ticked conversations of a folder at once. */
export function BulkBar({
  count,
  length,
  tickedRows,
  special,
  actions,
  tickAll,
  clear,
}: {
  /** How many conversations of the list are ticked, loaded or not. */
  count: number;
  /** The length of the list shown. */
  length: number;
  /** The ticked rows in display order, those not loaded yet asked for first. */
  tickedRows: () => Promise<Row[]>;
  special: string | undefined;
  actions: ConversationActions;
  tickAll: () => void;
  clear: () => void;
}) {
  const { t } = useLang();
  const everyOne = count === length;
  const bulkMove = async (verb: Verb) => {
    const rows = await tickedRows();
    clear();
    for (const r of rows) void actions.remove(r, verb);
  };
  const markRead = async () => {
    for (const r of await tickedRows()) if (r.unread > 0) void actions.toggleRead(r);
  };
  return (
    <div className="bulk-bar" role="toolbar">
      <input
        type="checkbox"
        aria-label={t("conversationList.bulk.selected", { n: count })}
        checked={everyOne}
        onChange={() => (everyOne ? clear() : tickAll())}
      />
      <span>{t("conversationList.bulk.selected", { n: count })}</span>
      <Button size="sm" onClick={() => void markRead()}>
        {t("conversationList.actions.markRead")}
      </Button>
      {special !== "archive" && <Button size="sm" onClick={() => void bulkMove("archived")}>{t("common.archive")}</Button>}
      {special === "junk" ? (
        <Button size="sm" onClick={() => void bulkMove("notSpam")}>{t("common.notSpam")}</Button>
      ) : (
        <Button size="sm" onClick={() => void bulkMove("spam")}>{t("common.spam")}</Button>
      )}
      <Button size="sm" variant="danger" onClick={() => void bulkMove("deleted")}>{t("common.delete")}</Button>
      <button type="button" className="icon-button" aria-label={t("common.close")} onClick={clear}>
        <Icon name="close" />
      </button>
    </div>
  );
}
