// Stand-in until the conversation view lands.
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Icon } from "../widgets/Icon";

export function ConversationView({ onBack }: { onBack?: (() => void) | undefined }) {
  const { t } = useLang();
  const { selectedConversationId } = useApp();
  return (
    <section className="conversation-column" data-screen="ConversationView" data-conversation={selectedConversationId ?? ""}>
      {onBack && (
        <button type="button" className="conversation-back" aria-label={t("common.back")} onClick={onBack}>
          <Icon name="back" />
        </button>
      )}
      {!selectedConversationId && <p className="conversation-empty">{t("conversation.empty")}</p>}
    </section>
  );
}
