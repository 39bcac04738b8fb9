import { useCallback, useState } from "react";
import { ConversationView } from "../conversation/ConversationView";
import { useApp } from "../shell/AppProvider";
import { Banners } from "../shell/Banners";
import { OverlayRouter } from "../shell/OverlayRouter";
import { StatusBar } from "../shell/StatusBar";
import { Drawer } from "./Drawer";
import { ListScreen } from "./ListScreen";
import { useWindowWidth } from "./useBreakpoint";

export function TabletLayout() {
  const app = useApp();
  const [drawer, setDrawer] = useState(false);
  const close = useCallback(() => setDrawer(false), []);
  const listW = useWindowWidth() <= 840 ? 300 : 340;
  return (
    <div className="layout layout-tablet">
      <Banners />
      <div className="columns" style={{ gridTemplateColumns: `${listW}px 1fr` }}>
        <ListScreen kind={app.scope.kind} onMenu={() => setDrawer(true)} />
        <ConversationView />
      </div>
      <StatusBar />
      <Drawer open={drawer} onClose={close} />
      <OverlayRouter />
    </div>
  );
}
