import { useCallback, useRef, useState } from "react";
import { ConversationView } from "../conversation/ConversationView";
import { Rail } from "../rail/Rail";
import { useApp } from "../shell/AppProvider";
import { Banners } from "../shell/Banners";
import { OverlayRouter } from "../shell/OverlayRouter";
import { StatusBar } from "../shell/StatusBar";
import { ListScreen } from "./ListScreen";
import { placeSplitter, Splitter } from "./Splitter";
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

const RAIL_LABEL = "Ширина рельса";
const LIST_LABEL = "Ширина списка";
const columnsOf = (rail: number, list: number, three: boolean) => (three ? `${rail}px ${list}px 1fr` : `${rail}px 1fr`);

export function DesktopLayout() {
  const app = useApp();
  const [railW, setRailW] = useState(() => storedWidth(RAIL_KEY, RAIL_DEFAULT));
  const [listW, setListW] = useState(() => storedWidth(LIST_KEY, LIST_DEFAULT));
  const grid = useRef<HTMLDivElement>(null);
  const pressed = useRef(0);
  // While a splitter is dragged the widths live here and go straight to the
  // grid and the splitters' styles: a render of the whole layout (rail,
  // list, conversation) for every pointer move would cost frames. The drag
  // commits them to the state and the storage when it ends.
  const live = useRef<{ rail: number; list: number; container: number } | null>(null);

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
  const columns = columnsOf(rail, listW, showConversation);

  const start = (width: number) => {
    pressed.current = width;
    live.current = { rail: railW, list: listW, container: containerWidth() };
  };
  const show = (w: { rail: number; list: number }) => {
    const g = grid.current;
    if (!g) return;
    g.style.gridTemplateColumns = columnsOf(w.rail, w.list, showConversation);
    for (const s of g.querySelectorAll<HTMLElement>(":scope > .splitter")) {
      placeSplitter(s, s.getAttribute("aria-label") === RAIL_LABEL ? w.rail : w.rail + w.list);
    }
  };
  const end = () => {
    const w = live.current;
    live.current = null;
    if (!w) return;
    if (w.rail !== railW) setRail(w.rail);
    if (w.list !== listW) setList(w.list);
  };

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
            label={RAIL_LABEL}
            onStart={() => start(railW)}
            onDrag={(d) => {
              const w = live.current;
              if (!w) return;
              const r = railDrag(pressed.current, d, w.container, w.list);
              if (r.collapse) {
                live.current = null;
                app.setRailCollapsed(true);
                return;
              }
              w.rail = r.width;
              show(w);
            }}
            onEnd={end}
            onReset={() => setRail(RAIL_DEFAULT)}
          />
        )}
        {showConversation && (
          <Splitter
            left={rail + listW}
            label={LIST_LABEL}
            onStart={() => start(listW)}
            onDrag={(d) => {
              const w = live.current;
              if (!w) return;
              w.list = listDrag(pressed.current, d, w.container, rail);
              show({ rail, list: w.list });
            }}
            onEnd={end}
            onReset={() => setList(LIST_DEFAULT)}
          />
        )}
      </div>
      <StatusBar />
      <OverlayRouter />
    </div>
  );
}
