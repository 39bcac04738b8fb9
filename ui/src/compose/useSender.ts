import { useEffect, useState } from "react";
import { backend } from "../bridge/backend";
import type { Account } from "../bridge/types";

/**
 * The account a message goes from and, when chosen, its alias. An alias
 * named by the message being answered or edited waits until its account is
 * known; a chosen alias the account does not have is dropped.
 */
export function useSender() {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [alias, setAlias] = useState<string | null>(null);
  const [waitingAlias, setWaitingAlias] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void backend.listAccounts().then(
      (list) => {
        if (!alive) return;
        setAccounts(list);
        setAccountId((cur) => cur ?? list[0]?.id ?? null);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const account = accounts.find((a) => a.id === accountId);
  useEffect(() => {
    if (!account) return;
    if (waitingAlias) {
      setAlias(waitingAlias === account.email ? null : waitingAlias);
      setWaitingAlias(null);
    } else if (alias && alias !== account.email && !account.selfAliases.includes(alias)) {
      setAlias(null);
    }
  }, [account, waitingAlias, alias]);

  return {
    accounts,
    account,
    accountId,
    alias,
    /** The person's choice in the From selector. */
    choose: (id: string | null, chosen: string | null) => {
      setAccountId(id);
      setAlias(chosen);
    },
    /** The sender the opened message names; `address` waits for its account. */
    takeFrom: (id: string, address: string | null) => {
      setAccountId(id);
      setAlias(null);
      if (address) setWaitingAlias(address);
    },
  };
}
