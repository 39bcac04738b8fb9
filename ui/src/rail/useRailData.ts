// What the rail shows: the accounts, their folders and the sidebar counts,
// loaded as it mounts and again after the engine's list-changing events.
import { useMemo, useState } from "react";
import { backend } from "../bridge/backend";
import type { Account, Folder, SidebarCounts } from "../bridge/types";
import { useLiveLoad } from "../hooks/useLiveLoad";
import { mark } from "../platform/marks";
import { buildFolderTree, type FolderNode } from "./tree";

export interface RailData {
  accounts: Account[];
  folders: Record<string, Folder[]>;
  counts: SidebarCounts;
}

const NOTHING_YET: RailData = { accounts: [], folders: {}, counts: { unread: 0, outbox: 0 } };

async function fetchRail(): Promise<RailData> {
  const [accounts, counts] = await Promise.all([backend.listAccounts(), backend.sidebarCounts()]);
  const lists = await Promise.all(accounts.map((a) => backend.listFolders(a.id)));
  return { accounts, counts, folders: Object.fromEntries(accounts.map((a, i) => [a.id, lists[i]!])) };
}

export interface RailLoad {
  data: RailData;
  /** Each account's folder tree, by account id. */
  trees: Record<string, FolderNode[]>;
  /** Set once the first load has answered, whether it worked or not. */
  loaded: boolean;
  /** Loads again quietly; settles when the answer is shown or dropped. */
  reload(): Promise<void>;
}

/** `firstFailed` hears of a failed first load; later loads fail silently. */
export function useRailData(firstFailed: (error: unknown) => void): RailLoad {
  const [data, setData] = useState<RailData>(NOTHING_YET);
  const live = useLiveLoad(
    "rail",
    fetchRail,
    (fresh) => {
      // The window benchmark times the tree from here to its frame.
      mark("ostrakon:rail-folders");
      setData(fresh);
    },
    firstFailed,
  );
  const trees = useMemo(() => Object.fromEntries(data.accounts.map((a) => [a.id, buildFolderTree(data.folders[a.id] ?? [])])), [data]);
  const { load } = live;
  const reload = useMemo(() => () => load(false), [load]);
  return { data, trees, loaded: live.status !== "loading", reload };
}
