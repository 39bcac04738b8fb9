// The rail's collapsed groups and expanded folder nodes, kept over restarts
// in local storage.
import { useCallback, useEffect, useState } from "react";
import { readLocalJson, writeLocal } from "../platform/storage";
import type { Scope } from "../shell/state";
import { ancestorKeys, type FolderNode } from "./tree";

export const COLLAPSED_KEY = "ostrakon.rail.collapsed";
export const EXPANDED_KEY = "ostrakon.rail.expandedFolders";

function readSet(key: string): Set<string> {
  const v = readLocalJson(key);
  return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
}

/** `set` with `key` in it switched, also written to local storage under `storageKey`. */
function toggledAndKept(set: Set<string>, key: string, storageKey: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  writeLocal(storageKey, JSON.stringify([...next]));
  return next;
}

export interface RailSets {
  /** Group keys: "all" and account ids. */
  collapsed: Set<string>;
  /** Folder nodes as "account id:node key". */
  expanded: Set<string>;
  toggleGroup(key: string): void;
  toggleNode(key: string): void;
}

export function useRailSets(scope: Scope, trees: Record<string, FolderNode[]>): RailSets {
  const [collapsed, setCollapsed] = useState(() => readSet(COLLAPSED_KEY));
  const [expanded, setExpanded] = useState(() => readSet(EXPANDED_KEY));

  // A folder chosen elsewhere (search, identity card) shows its ancestors.
  useEffect(() => {
    if (scope.kind !== "folder" || !scope.accountId || !scope.folderId) return;
    const roots = trees[scope.accountId];
    if (!roots) return;
    const keys = ancestorKeys(roots, scope.folderId);
    if (!keys || keys.length === 0) return;
    setExpanded((old) => {
      const wanted = keys.map((k) => `${scope.accountId}:${k}`);
      if (wanted.every((k) => old.has(k))) return old;
      const next = new Set(old);
      wanted.forEach((k) => next.add(k));
      writeLocal(EXPANDED_KEY, JSON.stringify([...next]));
      return next;
    });
  }, [scope, trees]);

  const toggleGroup = (key: string) => setCollapsed((old) => toggledAndKept(old, key, COLLAPSED_KEY));
  const toggleNode = useCallback((key: string) => setExpanded((old) => toggledAndKept(old, key, EXPANDED_KEY)), []);
  return { collapsed, expanded, toggleGroup, toggleNode };
}
