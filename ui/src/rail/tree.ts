// An account's folders as a tree on "/" (whatever the server's delimiter).
import type { Folder } from "../bridge/types";

export interface FolderNode {
  key: string;
  segment: string;
  folder?: Folder;
  children: FolderNode[];
  unreadTotal: number;
}

export function buildFolderTree(folders: Folder[]): FolderNode[] {
  const roots: FolderNode[] = [];
  const byKey = new Map<string, FolderNode>();
  const node = (key: string, segment: string, parent: FolderNode | null): FolderNode => {
    let n = byKey.get(key);
    if (!n) {
      n = { key, segment, children: [], unreadTotal: 0 };
      byKey.set(key, n);
      (parent ? parent.children : roots).push(n);
    }
    return n;
  };
  for (const f of folders) {
    const parts = f.name.split("/");
    const nested = parts.length > 1 && parts.every((p) => p !== "");
    if (!nested) {
      // A name with an empty piece ("a//b", "/x") is one root of its own.
      const n = byKey.get(f.name) ?? node(f.name, f.name, null);
      if (!n.folder) n.folder = f;
      continue;
    }
    let parent: FolderNode | null = null;
    for (let i = 0; i < parts.length; i++) {
      parent = node(parts.slice(0, i + 1).join("/"), parts[i]!, parent);
    }
    if (!parent!.folder) parent!.folder = f;
  }
  const total = (n: FolderNode): number => {
    n.unreadTotal = (n.folder?.unread ?? 0) + n.children.reduce((s, c) => s + total(c), 0);
    return n.unreadTotal;
  };
  roots.forEach(total);
  return roots;
}

/** The keys of the nodes above the one that holds `folderId`. */
export function ancestorKeys(roots: FolderNode[], folderId: string): string[] | null {
  const walk = (nodes: FolderNode[], path: string[]): string[] | null => {
    for (const n of nodes) {
      if (n.folder?.id === folderId) return path;
      const found = walk(n.children, [...path, n.key]);
      if (found) return found;
    }
    return null;
  };
  return walk(roots, []);
}

/** Depth first, parents before children. */
export function flatten(roots: FolderNode[]): FolderNode[] {
  return roots.flatMap((n) => [n, ...flatten(n.children)]);
}
