// Each account's signature as edited in the overlay: saved when its field
// loses focus, and the ones never blurred when the overlay closes.
import { useCallback, useRef, useState, type RefObject } from "react";
import { backend } from "../bridge/backend";
import type { Account } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";

export interface Signatures {
  /** The text per account id: the stored one when the account was first seen, then as typed. */
  texts: Record<string, string>;
  /** Takes a freshly read account list: new accounts get their stored signature, the rest keep theirs. */
  adopt(list: Account[]): void;
  edit(accountId: string, text: string): void;
  /** Saves one account's text; never for an account `listed` no longer has, nor once the overlay closed. */
  save(accountId: string, listed: (id: string) => boolean): Promise<void>;
  /** Saves every text typed and not yet saved. */
  saveEdited(listed: (id: string) => boolean): void;
}

export function useSignatures(open: Readonly<RefObject<boolean>>, say: (text: string) => void): Signatures {
  const { t } = useLang();
  const [texts, setTexts] = useState<Record<string, string>>({});
  const edited = useRef(new Set<string>());

  const adopt = useCallback((list: Account[]) => {
    setTexts((held) => {
      const next = { ...held };
      for (const a of list) if (!(a.id in next)) next[a.id] = a.signature ?? "";
      return next;
    });
  }, []);

  const edit = (accountId: string, text: string) => {
    edited.current.add(accountId);
    setTexts((m) => ({ ...m, [accountId]: text }));
  };

  const save = async (id: string, listed: (id: string) => boolean) => {
    if (!open.current || !listed(id)) return;
    edited.current.delete(id);
    try {
      await backend.setSignature(id, texts[id] ?? "");
    } catch {
      if (open.current) say(t("settings.compose.signatureSaveFailed"));
    }
  };

  const saveEdited = (listed: (id: string) => boolean) => {
    for (const id of [...edited.current]) void save(id, listed);
  };

  return { texts, adopt, edit, save, saveEdited };
}
