import { useMemo, useRef, type Dispatch, type KeyboardEvent, type RefObject, type SetStateAction } from "react";
import type { Identity } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import { isValidAddress, parseAddress, recipientFromText, samePerson, type Recipient } from "./address";

const SUGGESTIONS = 4;

interface ToFieldProps {
  recipients: readonly Recipient[];
  setRecipients: Dispatch<SetStateAction<Recipient[]>>;
  /** What is typed in the field and not yet a recipient. */
  typed: string;
  setTyped: (text: string) => void;
  /** The known people, for suggestions and for matching what is typed. */
  identities: readonly Identity[];
  autoFocus: boolean;
  inputRef?: RefObject<HTMLInputElement | null>;
  /** Whether the Cc row shows; while not, the row offers to show it. */
  ccShown: boolean;
  showCc: () => void;
  /** Marks the person's own change of the recipients. */
  touch: () => void;
}

/** The To row: a chip per recipient, the field, suggestions from the known people. */
export function ToField({ recipients, setRecipients, typed, setTyped, identities, autoFocus, inputRef, ccShown, showCc, touch }: ToFieldProps) {
  const { t } = useLang();
  const toast = useToast();
  const ownInput = useRef<HTMLInputElement>(null);
  const input = inputRef ?? ownInput;
  const suggestions = useMemo(() => {
    const q = typed.trim().toLowerCase();
    if (!q) return [];
    return identities
      .filter((i) => !i.isSelf && !i.onlySpam && !recipients.some((r) => samePerson(r, i)))
      .filter((i) => i.name.toLowerCase().includes(q) || i.primaryAddress.includes(q))
      .slice(0, SUGGESTIONS);
  }, [typed, identities, recipients]);
  // One person is one recipient, whichever of their addresses was given.
  const addRecipient = (r: Recipient) => {
    if (recipients.some((x) => samePerson(x, r))) return;
    touch();
    setRecipients((l) => (l.some((x) => samePerson(x, r)) ? l : [...l, r]));
  };
  const commit = (value: string) => {
    if (value.trim() === "") return;
    if (parseAddress(value)) {
      addRecipient(recipientFromText(value, identities));
      setTyped("");
    } else if (value.includes("@")) {
      toast.show({ text: t("compose.invalidRecipient", { address: value.trim() }) });
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" || e.key === "," || e.key === ";") {
      e.preventDefault();
      if (suggestions.length > 0 && !isValidAddress(typed)) {
        addRecipient(suggestions[0]!);
        setTyped("");
      } else commit(typed);
    } else if (e.key === "Backspace" && typed === "" && recipients.length > 0) {
      touch();
      setRecipients((l) => l.slice(0, -1));
    }
  };

  return (
    <>
      {/* The row answers a press as the other rows' labels do: beside the
          chips and on the field's name, it is a press on the field. */}
      <div
        className="composer-row"
        onMouseDown={(e) => {
          if ((e.target as Element).closest("button, input, .chip")) return;
          e.preventDefault();
          input.current?.focus();
        }}
      >
        <span>{t("compose.fieldTo")}</span>
        {recipients.map((r) => {
          const label = r.name.trim() && r.name !== r.primaryAddress ? r.name : r.primaryAddress;
          return (
            <span className="chip" key={r.id} data-recipient={r.primaryAddress}>
              <Avatar name={r.name} address={r.primaryAddress} size={24} />
              {r.name.trim() && r.name !== r.primaryAddress && <span>{r.name}</span>}
              <span>{r.primaryAddress}</span>
              <button
                type="button"
                aria-label={t("compose.removeRecipient", { label })}
                onClick={() => {
                  touch();
                  setRecipients((l) => l.filter((x) => x.id !== r.id));
                }}
              >
                <Icon name="close" size={12} />
              </button>
            </span>
          );
        })}
        <input
          ref={input}
          aria-label={t("compose.fieldTo")}
          autoFocus={autoFocus}
          value={typed}
          placeholder={recipients.length === 0 ? t("compose.toPlaceholder") : undefined}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={onKey}
          onBlur={() => commit(typed)}
        />
        {!ccShown && (
          <button type="button" className="link-button" onClick={showCc}>{t("compose.addCc")}</button>
        )}
      </div>
      {suggestions.length > 0 && (
        <div className="suggestions">
          {suggestions.map((s) => (
            <button key={s.id} type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => { addRecipient(s); setTyped(""); }}>
              <Avatar name={s.name} address={s.primaryAddress} size={32} />
              <span>{s.name}</span>
              <span>{s.primaryAddress}</span>
            </button>
          ))}
        </div>
      )}
    </>
  );
}
