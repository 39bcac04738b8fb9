// The accounts section: the list with an editor per account, and adding a
// mailbox through the onboarding.
import { AccountEditor } from "../account/AccountEditor";
import { accountDisplayName } from "../bridge/backend";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { Button } from "../widgets/Button";
import type { AccountEditing, AccountList } from "./useAccountList";

export function AccountsSection({ list, editing }: { list: AccountList; editing: AccountEditing }) {
  const { t } = useLang();
  const app = useApp();
  if (editing.requested === "pending") return null;
  const shown = editing.editing;
  if (shown)
    return (
      <AccountEditor
        key={shown.id}
        account={shown}
        focusPassword={editing.focusPassword}
        onBack={() => editing.edit(null)}
        onSaved={() => void list.load()}
        onDeleted={() => {
          editing.edit(null);
          void list.load();
        }}
        onAccountUpdated={(a) => {
          editing.edit(a);
          list.replace(a);
        }}
      />
    );
  return (
    <>
      <div className="account-list">
        {list.accounts.map((a) => (
          <div key={a.id} className="account-row">
            <div style={{ flex: 1 }}>
              <div>{accountDisplayName(a)}</div>
              <div className="mono">{a.email}</div>
            </div>
            <Button size="sm" onClick={() => editing.edit(a, false)}>
              {t("settings.account.edit")}
            </Button>
          </div>
        ))}
      </div>
      <Button
        variant="primary"
        icon="plus"
        onClick={() => {
          app.closeOverlay();
          app.goOnboarding();
        }}
      >
        {t("settings.account.addMailbox")}
      </Button>
    </>
  );
}
