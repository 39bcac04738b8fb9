import { useCallback, useRef, useState } from "react";
import { ConversationView } from "../conversation/ConversationView";
import { Rail } from "../rail/Rail";
import { useApp } from "../shell/AppProvider";
import { Banners } from "../shell/Banners";
import { OverlayRouter } from "../shell/OverlayRouter";
import { StatusBar } from "../shell/StatusBar";
import { ListScreen } from "./ListScreen";
import { Splitter } from "./Splitter";
import {
  CONTAINER_FALLBACK,
  LIST_DEFAULT,
  LIST_KEY,
  RAIL_DEFAULT,
  RAIL_KEY,
  RAIL_MINI,
  listDrag,
  railDrag,
  storeWidth,
  storedWidth,
} from "./widths";

export function DesktopLayout() {
  const app = useApp();
  const [railW, setRailW] = useState(() => storedWidth(RAIL_KEY, RAIL_DEFAULT));
  const [listW, setListW] = useState(() => storedWidth(LIST_KEY, LIST_DEFAULT));
  const grid = useRef<HTMLDivElement>(null);
  const pressed = useRef(0);

  const containerWidth = () => {
    const w = grid.current?.getBoundingClientRect().width ?? 0;
    return w > 0 ? w : CONTAINER_FALLBACK;
  };
  const setRail = useCallback((w: number) => {
    setRailW(w);
    storeWidth(RAIL_KEY, w);
  }, []);
  const setList = useCallback((w: number) => {
    setListW(w);
    storeWidth(LIST_KEY, w);
  }, []);

  const showConversation = app.selectedConversationId !== null && app.scope.kind !== "drafts" && app.scope.kind !== "outbox";
  const rail = app.railCollapsed ? RAIL_MINI : railW;
  const columns = showConversation ? `${rail}px ${listW}px 1fr` : `${rail}px 1fr`;

  return (
    <div className="layout layout-desktop">
      <Banners />
      <div ref={grid} className="columns" style={{ gridTemplateColumns: columns }} data-columns={showConversation ? 3 : 2}>
        <Rail />
        <ListScreen kind={app.scope.kind} />
        {showConversation && <ConversationView />}
        {!app.railCollapsed && (
          <Splitter
            left={railW}
            label="Ширина рельса"
            onStart={() => {
              pressed.current = railW;
            }}
            onDrag={(d) => {
              const r = railDrag(pressed.current, d, containerWidth(), listW);
              if (r.collapse) app.setRailCollapsed(true);
              else setRail(r.width);
            }}
            onReset={() => setRail(RAIL_DEFAULT)}
          />
        )}
        {showConversation && (
          <Splitter
            left={rail + listW}
            label="Ширина списка"
            onStart={() => {
              pressed.current = listW;
            }}
            onDrag={(d) => setList(listDrag(pressed.current, d, containerWidth(), rail))}
            onReset={() => setList(LIST_DEFAULT)}
          />
        )}
      </div>
      <StatusBar />
      <OverlayRouter />
    </div>
  );
}
