import { useCallback, useState } from "react";
import { ConversationView } from "../conversation/ConversationView";
import { useApp } from "../shell/AppProvider";
import { Banners } from "../shell/Banners";
import { OverlayRouter } from "../shell/OverlayRouter";
import { StatusBar } from "../shell/StatusBar";
import { Icon } from "../widgets/Icon";
import { Drawer } from "./Drawer";
import { ListScreen } from "./ListScreen";

export function PhoneLayout() {
  const app = useApp();
  const [drawer, setDrawer] = useState(false);
  const close = useCallback(() => setDrawer(false), []);
  const listShown = app.mobileView === "list";
  return (
    <div className="layout layout-phone">
      <Banners />
      <div className="columns">
        {listShown ? <ListScreen kind={app.scope.kind} onMenu={() => setDrawer(true)} /> : <ConversationView onBack={app.backToList} />}
      </div>
      {listShown && app.hasAccounts !== false && (
        <button type="button" className="fab-compose" aria-label="Новое письмо" onClick={() => app.openOverlay({ kind: "compose", mode: "new" })}>
          <Icon name="compose" size={22} />
        </button>
      )}
      <StatusBar />
      <Drawer open={drawer} onClose={close} />
      <OverlayRouter />
    </div>
  );
}
