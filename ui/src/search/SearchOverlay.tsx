import { useEffect, useMemo, useRef, useState } from "react";
import { backend, identityById } from "../bridge/backend";
import type { ConversationRow, Identity, SearchHit } from "../bridge/types";
import { useLang } from "../i18n/LangProvider";
import { useApp } from "../shell/AppProvider";
import { useToast } from "../shell/ToastProvider";
import { Avatar } from "../widgets/Avatar";
import { Icon } from "../widgets/Icon";
import { Modal } from "../widgets/Modal";
import { appendOperator, OPERATOR_CHIPS, stripOperators } from "./operators";
import "./search.css";

export const PEOPLE_SHOWN = 4;
// A sample query in the language shown: a word, a sender by first name and
// an operator, as the engine's query language reads them.
const SAMPLE_QUERY = { ru: "договор from:Анна has:attachment", en: "contract from:Anna has:attachment" } as const;

export function SearchOverlay() {
  const { t, lang } = useLang();
  const toast = useToast();
  const { closeOverlay, selectConversation } = useApp();
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [identities, setIdentities] = useState<Identity[]>([]);
  const [conversations, setConversations] = useState<ConversationRow[]>([]);
  const latest = useRef("");
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    backend.listIdentities().then((l) => alive.current && setIdentities(l), () => {});
    backend.listConversations("all", null, null).then((l) => alive.current && setConversations(l), () => {});
    return () => {
      alive.current = false;
    };
  }, []);

  const change = (text: string) => {
    setQuery(text);
    latest.current = text;
    const q = text.trim();
    if (!q) {
      setHits([]);
      return;
    }
    backend.search(q).then(
      (found) => {
        if (alive.current && latest.current === text) setHits(found);
      },
      () => {
        if (!alive.current || latest.current !== text) return;
        setHits([]);
        toast.show({ text: t("search.error") });
      },
    );
  };

  // Hits name their conversation; the whole mailbox is loaded, so look them
  // up by id rather than scanning it once per hit at every keystroke.
  const conversationById = useMemo(() => {
    const m = new Map<string, ConversationRow>();
    for (const c of conversations) if (!m.has(c.id)) m.set(c.id, c);
    return m;
  }, [conversations]);

  const people = useMemo(() => {
    const free = stripOperators(query);
    if (!free) return [];
    return identities.filter((i) => !i.isSelf && !i.onlySpam && i.name.toLowerCase().includes(free)).slice(0, PEOPLE_SHOWN);
  }, [query, identities]);

  // A hit opens its conversation at the message found, not at the newest one.
  const open = (conversationId: string | null, messageId?: string) => {
    selectConversation(conversationId, messageId);
    closeOverlay();
  };
  const openPerson = (p: Identity) => {
    const c = conversations.find((x) => x.identityId === p.id);
    if (c) open(c.id);
  };

  return (
    <Modal title="Поиск" onClose={closeOverlay}>
      <div className="search-bar">
        <Icon name="search" />
        <input
          autoFocus
          className="search-field"
          aria-label={t("common.search")}
          value={query}
          placeholder={SAMPLE_QUERY[lang]}
          onChange={(e) => change(e.target.value)}
        />
        {query !== "" && (
          <button type="button" className="icon-button" aria-label="Очистить" onClick={() => change("")}>
            <Icon name="close" />
          </button>
        )}
      </div>
      {query.trim() === "" ? (
        <div className="search-hints">
          <h3>Операторы</h3>
          {OPERATOR_CHIPS.map((op) => (
            <button key={op} type="button" className="chip" onClick={() => change(appendOperator(query, op))}>
              {op}
            </button>
          ))}
        </div>
      ) : hits.length === 0 && people.length === 0 ? (
        <p className="search-nothing">Ничего не нашли.</p>
      ) : (
        <div className="search-results">
          {hits.length > 0 && (
            <section>
              <h3>Письма ({hits.length})</h3>
              {hits.map((h) => {
                const conv = h.conversationId === null ? undefined : conversationById.get(h.conversationId);
                const sender = conv ? identityById(conv.identityId) : null;
                return (
                  <button key={h.messageId} type="button" className="search-hit" onClick={() => open(h.conversationId, h.messageId)}>
                    {sender && <Avatar name={sender.name} address={sender.primaryAddress} size={32} />}
                    <span className="search-hit-name">{sender ? sender.name : h.subject}</span>
                    <span className="search-hit-line">{`${h.subject} · ${h.snippet}`}</span>
                  </button>
                );
              })}
            </section>
          )}
          {people.length > 0 && (
            <section>
              <h3>Люди ({people.length})</h3>
              {people.map((p) => (
                <button key={p.id} type="button" className="search-person" onClick={() => openPerson(p)}>
                  <Avatar name={p.name} address={p.primaryAddress} size={32} />
                  <span>{p.name}</span>
                  <span>{p.primaryAddress}</span>
                </button>
              ))}
            </section>
          )}
        </div>
      )}
    </Modal>
  );
}
