// The overlay's account list, and the account whose editor shows in the
// accounts section.
import { useCallback, useRef, useState, type RefObject } from "react";
import { backend } from "../bridge/backend";
import type { Account } from "../bridge/types";

export interface AccountList {
  accounts: Account[];
  /** Reads the list again; answers it, or null after a failure or once the overlay closed. */
  load(): Promise<Account[] | null>;
  /** Whether the list as last read has the account: writes must not reach one removed meanwhile. */
  listed(id: string): boolean;
  /** Puts a changed account (a new avatar) in place of its old self. */
  replace(account: Account): void;
}

/** `onListed` sees each list read, in the same update as the list itself. */
export function useAccountList(open: Readonly<RefObject<boolean>>, onListed: (list: Account[]) => void): AccountList {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const accountsRef = useRef<Account[]>([]);

  const load = useCallback(async (): Promise<Account[] | null> => {
    try {
      const list = await backend.listAccounts();
      if (!open.current) return null;
      accountsRef.current = list;
      setAccounts(list);
      onListed(list);
      return list;
    } catch {
      return null;
    }
  }, [open, onListed]);

  const listed = useCallback((id: string) => accountsRef.current.some((a) => a.id === id), []);
  const replace = useCallback((a: Account) => {
    accountsRef.current = accountsRef.current.map((x) => (x.id === a.id ? a : x));
    setAccounts(accountsRef.current);
  }, []);

  return { accounts, load, listed, replace };
}

export interface AccountEditing {
  /** The account whose editor shows in place of the list, if any. */
  editing: Account | null;
  focusPassword: boolean;
  /**
   * The account the overlay was opened for: "pending" until the list is
   * read (the section shows nothing meanwhile), "idle" when there was none.
   */
  requested: "idle" | "pending" | "resolved";
  edit(account: Account | null, focusPassword?: boolean): void;
  /** Opens the editor of the account asked for, once the list is known. */
  openRequested(list: Account[] | null): void;
}

export function useAccountEditing(accountId: string | undefined): AccountEditing {
  const [editing, setEditing] = useState<Account | null>(null);
  const [focusPassword, setFocusPassword] = useState(false);
  const [requested, setRequested] = useState<AccountEditing["requested"]>(accountId !== undefined ? "pending" : "idle");

  const edit = useCallback((account: Account | null, focus?: boolean) => {
    if (focus !== undefined) setFocusPassword(focus);
    setEditing(account);
  }, []);

  const openRequested = useCallback(
    (list: Account[] | null) => {
      if (accountId === undefined) return;
      const found = list?.find((a) => a.id === accountId);
      if (found) {
        setEditing(found);
        setFocusPassword(true);
      }
      setRequested("resolved");
    },
    [accountId],
  );

  return { editing, focusPassword, requested, edit, openRequested };
}
