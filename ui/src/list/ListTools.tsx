import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Button } from "../widgets/Button";
import { Icon } from "../widgets/Icon";
import { Menu } from "../widgets/Menu";
import { FILTERS, type FilterKey } from "./rows";

/** The conversation list's header buttons: emptying the folder, the filter, search and a new message. */
export function ListTools({
  special,
  filter,
  setFilter,
  onEmpty,
}: {
  special: string | undefined;
  filter: FilterKey;
  setFilter: (f: FilterKey) => void;
  onEmpty: () => void;
}) {
  const { t } = useLang();
  const { openOverlay, hasAccounts } = useApp();
  return (
    <>
      {(special === "trash" || special === "junk") && (
        <Button size="sm" variant="tertiary" onClick={onEmpty}>
          {t("conversationList.emptyFolder")}
        </Button>
      )}
      <Menu
        align="end"
        items={FILTERS.map((f) => ({ label: t(`conversationList.filters.${f}`), checked: f === filter, onSelect: () => setFilter(f) }))}
        trigger={(p) => (
          <button type="button" className="icon-button" aria-label={t("conversationList.filterAria")} {...p}>
            <Icon name="filter" />
            {filter !== "all" && <span className="filter-dot" data-testid="filter-dot" />}
          </button>
        )}
      />
      <button type="button" className="icon-button" aria-label={t("common.search")} onClick={() => openOverlay({ kind: "search" })}>
        <Icon name="search" />
      </button>
      {hasAccounts !== false && (
        <button type="button" className="icon-button" aria-label={t("conversationList.newMessage")} onClick={() => openOverlay({ kind: "compose", mode: "new" })}>
          <Icon name="compose" />
        </button>
      )}
    </>
  );
}
