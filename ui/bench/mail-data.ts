// Generated wire records of the sizes the benchmarks need, shaped like the
// engine's answers (snake_case view models), with the spread of a lived-in
// mailbox: a year of dates, some unread, a few pinned and muted, Cyrillic
// and Latin names, recurring correspondents.
import { wireConversation, wireIdentity, wireMessage } from "../test/mail-fixtures";

const DAY_MS = 86_400_000;
const FIRST = ["Анна", "Борис", "Мария", "Олег", "Ирина", "Pavel", "Lena", "Дмитрий", "Svetlana", "Юрий"];
const LAST = ["Смирнова", "Иванов", "Kuznetsova", "Попов", "Соколова", "Lebedev", "Козлов", "Новикова"];

/** A small deterministic generator: the same data on every run. */
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const personName = (i: number) => `${FIRST[i % FIRST.length]} ${LAST[Math.floor(i / FIRST.length) % LAST.length]} ${i}`;

/** `n` conversations, newest first, ids `${prefix}${i}`. */
export function conversations(n: number, prefix = "c", now = Date.now()) {
  const rand = rng(n + prefix.length);
  const span = 365 * DAY_MS;
  return Array.from({ length: n }, (_, i) =>
    wireConversation(`${prefix}${i}`, {
      identity_id: `i${i % 40000}`,
      name: personName(i % 40000),
      primary_address: `person${i % 40000}@example.com`,
      participants_extra: rand() < 0.1 ? 1 + Math.floor(rand() * 4) : 0,
      is_mailing_list: rand() < 0.05,
      last_message_at: Math.round(now - (span * i) / n - rand() * 60_000),
      snippet: `Добрый день! По поводу встречи ${i}: давайте перенесём на четверг, если вам удобно.`,
      unread: rand() < 0.15 ? 1 + Math.floor(rand() * 3) : 0,
      pinned: i % 20000 === 7,
      muted: rand() < 0.01,
      flagged: rand() < 0.03,
      has_attachments: rand() < 0.2,
    }),
  );
}

/** `n` messages of one conversation, oldest first, a new topic every ten. */
export function messages(n: number, conversationId: string, now = Date.now()) {
  return Array.from({ length: n }, (_, i) =>
    wireMessage(`${conversationId}-m${i}`, conversationId, {
      thread_id: `${conversationId}-t${Math.floor(i / 10)}`,
      subject: `Обсуждение ${Math.floor(i / 10)}`,
      outgoing: i % 3 === 1,
      date: now - (n - i) * 3_600_000,
      snippet: `Сообщение ${i}: короткий ответ по делу, с подробностями ниже.`,
      flags: i >= n - 2 ? [] : ["seen"],
    }),
  );
}

/** `n` identities; one in fifty is spam-only, the first is the user's own. */
export function identities(n: number) {
  return Array.from({ length: n }, (_, i) =>
    wireIdentity(`i${i}`, {
      name: personName(i),
      primary_address: `person${i}@example.com`,
      addresses: [`person${i}@example.com`],
      is_self: i === 0,
      only_spam: i % 50 === 49,
      message_count: 1 + (i % 17),
    }),
  );
}

/** `n` folders of one account: the special ones, then three-level projects. */
export function folders(accountId: string, n: number) {
  const special = [
    ["INBOX", "inbox"],
    ["Sent", "sent"],
    ["Drafts", "drafts"],
    ["Archive", "archive"],
    ["Junk", "junk"],
    ["Trash", "trash"],
  ];
  const out = special.map(([name, use], i) => ({ id: `${accountId}-s${i}`, account_id: accountId, name, special_use: use, unread: i === 0 ? 42 : 0, total: 100 }));
  for (let i = 0; out.length < n; i++) {
    const top = `Проекты ${Math.floor(i / 20)}`;
    const path = i % 20 === 0 ? top : i % 5 === 0 ? `${top}/Год ${i}` : `${top}/Год ${i - (i % 5)}/Квартал ${i % 5}`;
    out.push({ id: `${accountId}-f${i}`, account_id: accountId, name: path, special_use: "none", unread: i % 7, total: 50 });
  }
  return out;
}

/** The element sizes a laid-out window would give: list rows 61 px, boxes 800 by 1200. */
export function layOut(): () => void {
  const row = (el: HTMLElement) => el.hasAttribute("data-index");
  const props: Record<string, (el: HTMLElement) => number> = {
    clientHeight: () => 800,
    clientWidth: () => 1200,
    offsetHeight: (el) => (row(el) ? 61 : 800),
    offsetWidth: () => 1200,
  };
  const saved = Object.keys(props).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const);
  for (const [k, get] of Object.entries(props)) {
    Object.defineProperty(HTMLElement.prototype, k, {
      configurable: true,
      get(this: HTMLElement) {
        return get(this);
      },
    });
  }
  return () => {
    for (const [k, d] of saved) {
      if (d) Object.defineProperty(HTMLElement.prototype, k, d);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
    }
  };
}
