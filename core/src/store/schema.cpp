#include "store/schema.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "text/encoded_word.h"

namespace ostrakon::store {

namespace {

constexpr std::string_view kStep1 = R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL,
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security TEXT NOT NULL,
  login TEXT,
  secret_ref TEXT NOT NULL,
  capabilities_json TEXT NOT NULL DEFAULT '[]',
  self_aliases_json TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL DEFAULT 'ok',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  special_use TEXT NOT NULL DEFAULT 'none',
  uidvalidity INTEGER,
  uidnext INTEGER,
  highestmodseq INTEGER,
  unread_count INTEGER NOT NULL DEFAULT 0,
  total_count INTEGER NOT NULL DEFAULT 0,
  subscribed INTEGER NOT NULL DEFAULT 1,
  sync_enabled INTEGER NOT NULL DEFAULT 1,
  UNIQUE(account_id, path)
);
CREATE INDEX idx_folders_account ON folders(account_id);
CREATE TABLE identities (
  id TEXT PRIMARY KEY,
  canonical_name TEXT NOT NULL DEFAULT '',
  is_self INTEGER NOT NULL DEFAULT 0,
  avatar_color INTEGER NOT NULL DEFAULT 0,
  manual_merge_group TEXT,
  notes TEXT
);
CREATE TABLE identity_addresses (
  identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
  address_normalized TEXT NOT NULL,
  display_name_last_seen TEXT,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  message_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (address_normalized)
);
CREATE INDEX idx_identity_addresses_identity ON identity_addresses(identity_id);
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
  last_message_at INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  total_count INTEGER NOT NULL DEFAULT 0,
  snippet TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0,
  participants_extra INTEGER NOT NULL DEFAULT 0,
  is_mailing_list INTEGER NOT NULL DEFAULT 0,
  UNIQUE(identity_id)
);
CREATE INDEX idx_conversations_recency ON conversations(pinned DESC, last_message_at DESC);
CREATE TABLE messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  uid INTEGER,
  modseq INTEGER,
  message_id_header TEXT,
  thread_id TEXT,
  conversation_id TEXT REFERENCES conversations(id) ON DELETE SET NULL,
  subject TEXT,
  snippet TEXT,
  from_json TEXT NOT NULL DEFAULT '[]',
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  reply_to_json TEXT NOT NULL DEFAULT '[]',
  date INTEGER,
  internaldate INTEGER,
  flags_json TEXT NOT NULL DEFAULT '[]',
  keywords_json TEXT NOT NULL DEFAULT '[]',
  in_reply_to TEXT,
  references_json TEXT NOT NULL DEFAULT '[]',
  has_attachments INTEGER NOT NULL DEFAULT 0,
  size INTEGER,
  body_state TEXT NOT NULL DEFAULT 'none',
  raw_cached INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, folder_id, uid)
);
CREATE INDEX idx_messages_conversation ON messages(conversation_id);
CREATE INDEX idx_messages_folder ON messages(folder_id);
CREATE INDEX idx_messages_msgid ON messages(message_id_header);
CREATE INDEX idx_messages_thread ON messages(thread_id);
CREATE TABLE message_bodies (
  message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  mime_structure_json TEXT NOT NULL DEFAULT '{}',
  text_plain TEXT,
  text_html TEXT,
  fetched_at INTEGER NOT NULL
);
CREATE TABLE attachments (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  part_id TEXT NOT NULL,
  filename TEXT,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  is_inline INTEGER NOT NULL DEFAULT 0,
  content_id TEXT,
  local_path TEXT
);
CREATE INDEX idx_attachments_message ON attachments(message_id);
CREATE TABLE action_queue (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  target_json TEXT NOT NULL DEFAULT '{}',
  payload_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  applied_locally_at INTEGER,
  confirmed_at INTEGER
);
CREATE INDEX idx_action_queue_status ON action_queue(status, created_at);
CREATE TABLE sync_state (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  last_full_sync_at INTEGER,
  last_incremental_at INTEGER,
  strategy TEXT NOT NULL DEFAULT 'full',
  PRIMARY KEY (account_id, folder_id)
);
CREATE VIRTUAL TABLE messages_fts USING fts5(
  subject, snippet, body, participants,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER messages_fts_ad AFTER DELETE ON messages FOR EACH ROW BEGIN
  DELETE FROM messages_fts WHERE rowid = old.seq;
END;
)sql";

constexpr std::string_view kStep2 = "ALTER TABLE accounts ADD COLUMN signature TEXT;";
constexpr std::string_view kStep3 =
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);";
constexpr std::string_view kStep4 = "ALTER TABLE accounts ADD COLUMN pinned_cert_sha256 TEXT;";
constexpr std::string_view kStep5 = "ALTER TABLE accounts ADD COLUMN avatar_png BLOB;";
constexpr std::string_view kStep6 = "";
constexpr std::string_view kStep7 =
    "ALTER TABLE identities ADD COLUMN allow_remote_images INTEGER NOT NULL DEFAULT 0;";
// Earlier versions let syncMonths go above 1; it goes back to 1. A stored
// "app" value that is not valid JSON is left alone rather than failing the
// batch (json_extract would raise an error), and the guard sits inside a
// CASE because SQLite does not promise the evaluation order of AND terms.
constexpr std::string_view kStep8 = R"sql(
UPDATE settings SET value_json = json_set(value_json, '$.syncMonths', 1)
WHERE key = 'app'
  AND CASE WHEN json_valid(value_json) THEN json_extract(value_json, '$.syncMonths') END > 1;
)sql";
constexpr std::string_view kStep9 = "ALTER TABLE accounts ADD COLUMN label TEXT;";
constexpr std::string_view kStep10 =
    "ALTER TABLE sync_state ADD COLUMN last_flags_reconcile_at INTEGER;";

// Each conversation's figures in each folder, kept by triggers on every
// write to messages: a folder's list reads one row per conversation instead
// of every message of the folder and the newest one's row, and a list of
// every conversation tests its folders here. A pair's row exists while the
// folder holds a message of the conversation. Counts move by the message
// that came or went; the newest time and snippet are read again from the
// folder's index only when the message at hand could be or have been the
// newest (its time not below the stored one), with the order and ties of
// conversation_folder_stats. The index is made here so that the backfill
// reads it as later queries will.
constexpr std::string_view kStep11 = R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_folder_conversation_latest
  ON messages(folder_id, conversation_id, COALESCE(date, internaldate, 0), uid, date, internaldate,
              has_attachments, flags_json);
CREATE TABLE folder_conversations (
  folder_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  message_count INTEGER NOT NULL,
  unread_count INTEGER NOT NULL,
  flagged_count INTEGER NOT NULL,
  attachment_count INTEGER NOT NULL,
  latest_at INTEGER NOT NULL,
  snippet TEXT,
  PRIMARY KEY (folder_id, conversation_id)
) WITHOUT ROWID;
INSERT INTO folder_conversations (folder_id, conversation_id, message_count, unread_count,
                                  flagged_count, attachment_count, latest_at)
SELECT m.folder_id, m.conversation_id, COUNT(*), SUM((CASE WHEN m.flags_json NOT LIKE '%"seen"%' AND m.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END)),
       SUM((CASE WHEN m.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END)), SUM((m.has_attachments = 1)), 0
FROM messages m WHERE m.conversation_id IS NOT NULL GROUP BY m.folder_id, m.conversation_id;
UPDATE folder_conversations SET (latest_at, snippet) = (
  SELECT COALESCE(m.date, m.internaldate, 0), m.snippet FROM messages m
  WHERE m.folder_id = folder_conversations.folder_id
    AND m.conversation_id = folder_conversations.conversation_id
  ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.uid DESC LIMIT 1);
CREATE TRIGGER folder_conversations_ai AFTER INSERT ON messages
WHEN new.conversation_id IS NOT NULL BEGIN
  UPDATE folder_conversations SET (latest_at, snippet) = (
    SELECT COALESCE(m.date, m.internaldate, 0), m.snippet FROM messages m
    WHERE m.folder_id = new.folder_id AND m.conversation_id = new.conversation_id
    ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.uid DESC LIMIT 1)
  WHERE folder_id = new.folder_id AND conversation_id = new.conversation_id
    AND latest_at = COALESCE(new.date, new.internaldate, 0);
  INSERT INTO folder_conversations (folder_id, conversation_id, message_count, unread_count,
                                    flagged_count, attachment_count, latest_at, snippet)
  SELECT new.folder_id, new.conversation_id, 1, (CASE WHEN new.flags_json NOT LIKE '%"seen"%' AND new.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
         (CASE WHEN new.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END), (new.has_attachments = 1), COALESCE(new.date, new.internaldate, 0), new.snippet
  WHERE new.conversation_id IS NOT NULL
  ON CONFLICT (folder_id, conversation_id) DO UPDATE SET
    message_count = message_count + 1, unread_count = unread_count + excluded.unread_count,
    flagged_count = flagged_count + excluded.flagged_count,
    attachment_count = attachment_count + excluded.attachment_count,
    snippet = CASE WHEN excluded.latest_at > latest_at THEN excluded.snippet ELSE snippet END,
    latest_at = MAX(latest_at, excluded.latest_at);
END;
CREATE TRIGGER folder_conversations_ad AFTER DELETE ON messages
WHEN old.conversation_id IS NOT NULL BEGIN
  UPDATE folder_conversations SET message_count = message_count - 1,
    unread_count = unread_count - (CASE WHEN old.flags_json NOT LIKE '%"seen"%' AND old.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
    flagged_count = flagged_count - (CASE WHEN old.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END),
    attachment_count = attachment_count - (old.has_attachments = 1)
  WHERE folder_id = old.folder_id AND conversation_id = old.conversation_id;
  DELETE FROM folder_conversations
  WHERE folder_id = old.folder_id AND conversation_id = old.conversation_id AND message_count <= 0;
  UPDATE folder_conversations SET (latest_at, snippet) = (
    SELECT COALESCE(m.date, m.internaldate, 0), m.snippet FROM messages m
    WHERE m.folder_id = old.folder_id AND m.conversation_id = old.conversation_id
    ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.uid DESC LIMIT 1)
  WHERE folder_id = old.folder_id AND conversation_id = old.conversation_id
    AND latest_at <= COALESCE(old.date, old.internaldate, 0);
END;
CREATE TRIGGER folder_conversations_au
AFTER UPDATE OF folder_id, conversation_id, flags_json, has_attachments, date, internaldate, uid, snippet ON messages
WHEN old.folder_id IS NOT new.folder_id
  OR old.conversation_id IS NOT new.conversation_id
  OR old.flags_json IS NOT new.flags_json
  OR old.has_attachments IS NOT new.has_attachments
  OR old.date IS NOT new.date
  OR old.internaldate IS NOT new.internaldate
  OR old.uid IS NOT new.uid
  OR old.snippet IS NOT new.snippet BEGIN
  UPDATE folder_conversations SET message_count = message_count - 1,
    unread_count = unread_count - (CASE WHEN old.flags_json NOT LIKE '%"seen"%' AND old.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
    flagged_count = flagged_count - (CASE WHEN old.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END),
    attachment_count = attachment_count - (old.has_attachments = 1)
  WHERE folder_id = old.folder_id AND conversation_id = old.conversation_id;
  DELETE FROM folder_conversations
  WHERE folder_id = old.folder_id AND conversation_id = old.conversation_id AND message_count <= 0;
  UPDATE folder_conversations SET (latest_at, snippet) = (
    SELECT COALESCE(m.date, m.internaldate, 0), m.snippet FROM messages m
    WHERE m.folder_id = old.folder_id AND m.conversation_id = old.conversation_id
    ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.uid DESC LIMIT 1)
  WHERE folder_id = old.folder_id AND conversation_id = old.conversation_id
    AND latest_at <= COALESCE(old.date, old.internaldate, 0);
  UPDATE folder_conversations SET (latest_at, snippet) = (
    SELECT COALESCE(m.date, m.internaldate, 0), m.snippet FROM messages m
    WHERE m.folder_id = new.folder_id AND m.conversation_id = new.conversation_id
    ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.uid DESC LIMIT 1)
  WHERE folder_id = new.folder_id AND conversation_id = new.conversation_id
    AND latest_at = COALESCE(new.date, new.internaldate, 0);
  INSERT INTO folder_conversations (folder_id, conversation_id, message_count, unread_count,
                                    flagged_count, attachment_count, latest_at, snippet)
  SELECT new.folder_id, new.conversation_id, 1, (CASE WHEN new.flags_json NOT LIKE '%"seen"%' AND new.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
         (CASE WHEN new.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END), (new.has_attachments = 1), COALESCE(new.date, new.internaldate, 0), new.snippet
  WHERE new.conversation_id IS NOT NULL
  ON CONFLICT (folder_id, conversation_id) DO UPDATE SET
    message_count = message_count + 1, unread_count = unread_count + excluded.unread_count,
    flagged_count = flagged_count + excluded.flagged_count,
    attachment_count = attachment_count + excluded.attachment_count,
    snippet = CASE WHEN excluded.latest_at > latest_at THEN excluded.snippet ELSE snippet END,
    latest_at = MAX(latest_at, excluded.latest_at);
END;
)sql";

// The folders' figures are kept per transaction instead of per message:
// the per-row triggers ran up to six statements on folder_conversations for
// each written message, a quarter of the time of a synced batch. Now each
// write only adds its change to the pair's pending row (a few rows, emptied
// at every commit), and settle_folder_stats folds those into the figures
// once per pair before the transaction commits, and before anything reads
// the figures. A pending row holds the net change of the pair's counts, the
// newest time among messages that came into the pair or changed their
// place in its order (`newest_in`), and whether one left it or changed its
// place (`lost`): only then can the pair's newest message be another one.
// The pending rows live in the file, in the same transactions as the
// messages, so a write outside a transaction, a rolled-back savepoint or a
// crash leave figures and pending rows that still add up to the messages.
constexpr std::string_view kStep12 = R"sql(
DROP TRIGGER folder_conversations_ai;
DROP TRIGGER folder_conversations_ad;
DROP TRIGGER folder_conversations_au;
CREATE TABLE folder_conversations_pending (
  folder_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  message_count INTEGER NOT NULL,
  unread_count INTEGER NOT NULL,
  flagged_count INTEGER NOT NULL,
  attachment_count INTEGER NOT NULL,
  newest_in INTEGER,
  lost INTEGER NOT NULL,
  PRIMARY KEY (folder_id, conversation_id)
) WITHOUT ROWID;
CREATE TRIGGER folder_conversations_pending_ai AFTER INSERT ON messages
WHEN new.conversation_id IS NOT NULL BEGIN
  INSERT INTO folder_conversations_pending VALUES (new.folder_id, new.conversation_id, 1,
    (CASE WHEN new.flags_json NOT LIKE '%"seen"%' AND new.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
    (CASE WHEN new.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END),
    (new.has_attachments = 1), COALESCE(new.date, new.internaldate, 0), 0)
  ON CONFLICT (folder_id, conversation_id) DO UPDATE SET
    message_count = message_count + excluded.message_count,
    unread_count = unread_count + excluded.unread_count,
    flagged_count = flagged_count + excluded.flagged_count,
    attachment_count = attachment_count + excluded.attachment_count,
    newest_in = CASE WHEN newest_in IS NULL OR excluded.newest_in > newest_in
                     THEN excluded.newest_in ELSE newest_in END,
    lost = MAX(lost, excluded.lost);
END;
CREATE TRIGGER folder_conversations_pending_ad AFTER DELETE ON messages
WHEN old.conversation_id IS NOT NULL BEGIN
  INSERT INTO folder_conversations_pending VALUES (old.folder_id, old.conversation_id, -1,
    -(CASE WHEN old.flags_json NOT LIKE '%"seen"%' AND old.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
    -(CASE WHEN old.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END),
    -(old.has_attachments = 1), NULL, 1)
  ON CONFLICT (folder_id, conversation_id) DO UPDATE SET
    message_count = message_count + excluded.message_count,
    unread_count = unread_count + excluded.unread_count,
    flagged_count = flagged_count + excluded.flagged_count,
    attachment_count = attachment_count + excluded.attachment_count,
    newest_in = CASE WHEN newest_in IS NULL OR excluded.newest_in > newest_in
                     THEN excluded.newest_in ELSE newest_in END,
    lost = MAX(lost, excluded.lost);
END;
CREATE TRIGGER folder_conversations_pending_au
AFTER UPDATE OF folder_id, conversation_id, flags_json, has_attachments, date, internaldate, uid, snippet ON messages
WHEN old.folder_id IS NOT new.folder_id
  OR old.conversation_id IS NOT new.conversation_id
  OR old.flags_json IS NOT new.flags_json
  OR old.has_attachments IS NOT new.has_attachments
  OR old.date IS NOT new.date
  OR old.internaldate IS NOT new.internaldate
  OR old.uid IS NOT new.uid
  OR old.snippet IS NOT new.snippet BEGIN
  INSERT INTO folder_conversations_pending SELECT old.folder_id, old.conversation_id, -1,
    -(CASE WHEN old.flags_json NOT LIKE '%"seen"%' AND old.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
    -(CASE WHEN old.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END),
    -(old.has_attachments = 1), NULL,
    (old.folder_id IS NOT new.folder_id OR old.conversation_id IS NOT new.conversation_id
         OR old.date IS NOT new.date OR old.internaldate IS NOT new.internaldate
         OR old.uid IS NOT new.uid OR old.snippet IS NOT new.snippet)
  WHERE old.conversation_id IS NOT NULL
  ON CONFLICT (folder_id, conversation_id) DO UPDATE SET
    message_count = message_count + excluded.message_count,
    unread_count = unread_count + excluded.unread_count,
    flagged_count = flagged_count + excluded.flagged_count,
    attachment_count = attachment_count + excluded.attachment_count,
    newest_in = CASE WHEN newest_in IS NULL OR excluded.newest_in > newest_in
                     THEN excluded.newest_in ELSE newest_in END,
    lost = MAX(lost, excluded.lost);
  INSERT INTO folder_conversations_pending SELECT new.folder_id, new.conversation_id, 1,
    (CASE WHEN new.flags_json NOT LIKE '%"seen"%' AND new.flags_json NOT LIKE '%"draft"%' THEN 1 ELSE 0 END),
    (CASE WHEN new.flags_json LIKE '%"flagged"%' THEN 1 ELSE 0 END),
    (new.has_attachments = 1),
    CASE WHEN (old.folder_id IS NOT new.folder_id OR old.conversation_id IS NOT new.conversation_id
         OR old.date IS NOT new.date OR old.internaldate IS NOT new.internaldate
         OR old.uid IS NOT new.uid OR old.snippet IS NOT new.snippet)
         THEN COALESCE(new.date, new.internaldate, 0) END, 0
  WHERE new.conversation_id IS NOT NULL
  ON CONFLICT (folder_id, conversation_id) DO UPDATE SET
    message_count = message_count + excluded.message_count,
    unread_count = unread_count + excluded.unread_count,
    flagged_count = flagged_count + excluded.flagged_count,
    attachment_count = attachment_count + excluded.attachment_count,
    newest_in = CASE WHEN newest_in IS NULL OR excluded.newest_in > newest_in
                     THEN excluded.newest_in ELSE newest_in END,
    lost = MAX(lost, excluded.lost);
END;
)sql";

// Whether a conversation has a flagged message, and one with attachments,
// anywhere in the store: a list shows both on every row, and reading them
// off the conversation's own row spares a list two probes of the folders'
// figures per row (or a pass over all of them). settle_folder_stats keeps
// them in step with the figures; existing stores take them from the
// figures once here.
constexpr std::string_view kStep13 = R"sql(
ALTER TABLE conversations ADD COLUMN has_flagged INTEGER NOT NULL DEFAULT 0;
ALTER TABLE conversations ADD COLUMN has_attachments INTEGER NOT NULL DEFAULT 0;
UPDATE conversations SET (has_flagged, has_attachments) = (f.flagged, f.attached)
FROM (SELECT conversation_id, MAX(flagged_count > 0) AS flagged,
             MAX(attachment_count > 0) AS attached
      FROM folder_conversations GROUP BY conversation_id) AS f
WHERE f.conversation_id = conversations.id;
)sql";

// A new message's pending change is written by the statement that inserts
// it (store/messages.cpp), no longer by a trigger: with a trigger on
// insert, each insert wrote every page it changed into a statement journal
// first.
constexpr std::string_view kStep14 = R"sql(
DROP TRIGGER folder_conversations_pending_ai;
)sql";

// What a list row shows of its correspondent, kept on the conversation's
// own row: the identity's name, colour and remote-image permission (no name
// while the identity has no row) and its most recently seen address, the
// earliest stored of a tie ('' while it has none). A list then reads one
// table instead of looking up two more per row, or reading both whole.
// Triggers keep the copies exact on every write: an identity written or
// removed, an address added, removed, moved to another identity or seen
// again, a conversation added or given another identity. An identity has
// at most one conversation, so each write touches at most two rows. An
// address seen again at its stored time fires nothing, and the primary
// address seen later than before keeps its place without a look-up of the
// identity's addresses: the common sighting costs one probe.
constexpr std::string_view kStep15 = R"sql(
ALTER TABLE conversations ADD COLUMN identity_name TEXT;
ALTER TABLE conversations ADD COLUMN identity_avatar_color INTEGER NOT NULL DEFAULT 0;
ALTER TABLE conversations ADD COLUMN identity_allow_remote_images INTEGER NOT NULL DEFAULT 0;
ALTER TABLE conversations ADD COLUMN primary_address TEXT NOT NULL DEFAULT '';
UPDATE conversations SET (identity_name, identity_avatar_color, identity_allow_remote_images) =
  (SELECT i.canonical_name, i.avatar_color, i.allow_remote_images FROM identities i
   WHERE i.id = conversations.identity_id)
WHERE EXISTS (SELECT 1 FROM identities i WHERE i.id = conversations.identity_id);
UPDATE conversations SET primary_address = COALESCE((SELECT a.address_normalized
  FROM identity_addresses a WHERE a.identity_id = conversations.identity_id
  ORDER BY a.last_seen DESC, a.rowid LIMIT 1), '');
CREATE TRIGGER conversations_identity_ai AFTER INSERT ON identities BEGIN
  UPDATE conversations SET identity_name = new.canonical_name,
    identity_avatar_color = new.avatar_color,
    identity_allow_remote_images = new.allow_remote_images
  WHERE identity_id = new.id;
END;
CREATE TRIGGER conversations_identity_au
AFTER UPDATE OF id, canonical_name, avatar_color, allow_remote_images ON identities BEGIN
  UPDATE conversations SET identity_name = NULL, identity_avatar_color = 0,
    identity_allow_remote_images = 0
  WHERE identity_id = old.id AND old.id IS NOT new.id;
  UPDATE conversations SET identity_name = new.canonical_name,
    identity_avatar_color = new.avatar_color,
    identity_allow_remote_images = new.allow_remote_images
  WHERE identity_id = new.id;
END;
CREATE TRIGGER conversations_identity_ad AFTER DELETE ON identities BEGIN
  UPDATE conversations SET identity_name = NULL, identity_avatar_color = 0,
    identity_allow_remote_images = 0
  WHERE identity_id = old.id;
END;
CREATE TRIGGER conversations_correspondent_ai AFTER INSERT ON conversations BEGIN
  UPDATE conversations SET
    (identity_name, identity_avatar_color, identity_allow_remote_images) =
      (SELECT i.canonical_name, COALESCE(i.avatar_color, 0), COALESCE(i.allow_remote_images, 0)
       FROM (SELECT 1) LEFT JOIN identities i ON i.id = new.identity_id),
    primary_address = COALESCE((SELECT a.address_normalized FROM identity_addresses a
      WHERE a.identity_id = new.identity_id ORDER BY a.last_seen DESC, a.rowid LIMIT 1), '')
  WHERE rowid = new.rowid;
END;
CREATE TRIGGER conversations_correspondent_au AFTER UPDATE OF identity_id ON conversations
WHEN old.identity_id IS NOT new.identity_id BEGIN
  UPDATE conversations SET
    (identity_name, identity_avatar_color, identity_allow_remote_images) =
      (SELECT i.canonical_name, COALESCE(i.avatar_color, 0), COALESCE(i.allow_remote_images, 0)
       FROM (SELECT 1) LEFT JOIN identities i ON i.id = new.identity_id),
    primary_address = COALESCE((SELECT a.address_normalized FROM identity_addresses a
      WHERE a.identity_id = new.identity_id ORDER BY a.last_seen DESC, a.rowid LIMIT 1), '')
  WHERE rowid = new.rowid;
END;
CREATE TRIGGER conversations_primary_address_ai AFTER INSERT ON identity_addresses BEGIN
  UPDATE conversations SET primary_address = COALESCE((SELECT a.address_normalized
    FROM identity_addresses a WHERE a.identity_id = new.identity_id
    ORDER BY a.last_seen DESC, a.rowid LIMIT 1), '')
  WHERE identity_id = new.identity_id;
END;
CREATE TRIGGER conversations_primary_address_ad AFTER DELETE ON identity_addresses BEGIN
  UPDATE conversations SET primary_address = COALESCE((SELECT a.address_normalized
    FROM identity_addresses a WHERE a.identity_id = old.identity_id
    ORDER BY a.last_seen DESC, a.rowid LIMIT 1), '')
  WHERE identity_id = old.identity_id;
END;
CREATE TRIGGER conversations_primary_address_au
AFTER UPDATE OF identity_id, address_normalized, last_seen ON identity_addresses
WHEN old.identity_id IS NOT new.identity_id OR old.address_normalized IS NOT new.address_normalized
  OR (old.last_seen IS NOT new.last_seen AND NOT (new.last_seen > old.last_seen AND EXISTS (
    SELECT 1 FROM conversations c WHERE c.identity_id = new.identity_id
    AND c.primary_address = new.address_normalized))) BEGIN
  UPDATE conversations SET primary_address = COALESCE((SELECT a.address_normalized
    FROM identity_addresses a WHERE a.identity_id = conversations.identity_id
    ORDER BY a.last_seen DESC, a.rowid LIMIT 1), '')
  WHERE identity_id IN (old.identity_id, new.identity_id);
END;
)sql";

// Whether a conversation has a message in a visible folder (none of junk,
// trash or archive), the scope of the list of every account: that list
// tests the row instead of probing the folders' figures for each row, a
// quarter of a filtered list's time. The marker follows the settled
// figures and the folders: settle_folder_stats marks a conversation when
// a pair of it appears in a visible folder and reads it again when one
// disappears from one; the triggers below read it again for the
// conversations of a folder that is added, removed (by itself or with its
// account) or changes between hidden and visible, and for a new
// conversation row. The figures' pairs of a folder that no longer exists
// do not count, as that list takes its folders from the folders table.
constexpr std::string_view kStep16 = R"sql(
ALTER TABLE conversations ADD COLUMN in_visible_folder INTEGER NOT NULL DEFAULT 0;
UPDATE conversations SET in_visible_folder = 1 WHERE id IN (SELECT s.conversation_id
  FROM folder_conversations s JOIN folders f ON f.id = s.folder_id
  WHERE f.special_use NOT IN ('junk','trash','archive'));
CREATE TRIGGER conversations_visible_folder_ai AFTER INSERT ON conversations BEGIN
  UPDATE conversations SET in_visible_folder = 1
  WHERE rowid = new.rowid AND EXISTS (SELECT 1 FROM folder_conversations s
    JOIN folders f ON f.id = s.folder_id
    WHERE s.conversation_id = new.id AND f.special_use NOT IN ('junk','trash','archive'));
END;
CREATE TRIGGER folders_visible_folder_ai AFTER INSERT ON folders
WHEN new.special_use NOT IN ('junk','trash','archive') BEGIN
  UPDATE conversations SET in_visible_folder = 1 WHERE in_visible_folder = 0
    AND id IN (SELECT conversation_id FROM folder_conversations WHERE folder_id = new.id);
END;
CREATE TRIGGER folders_visible_folder_au AFTER UPDATE OF id, special_use ON folders
WHEN old.id IS NOT new.id
  OR (old.special_use NOT IN ('junk','trash','archive'))
     IS NOT (new.special_use NOT IN ('junk','trash','archive')) BEGIN
  UPDATE conversations SET in_visible_folder = EXISTS (SELECT 1 FROM folder_conversations s
    JOIN folders f ON f.id = s.folder_id
    WHERE s.conversation_id = conversations.id AND f.special_use NOT IN ('junk','trash','archive'))
  WHERE id IN (SELECT conversation_id FROM folder_conversations
               WHERE folder_id IN (old.id, new.id));
END;
CREATE TRIGGER folders_visible_folder_ad AFTER DELETE ON folders
WHEN old.special_use NOT IN ('junk','trash','archive') BEGIN
  UPDATE conversations SET in_visible_folder = 0 WHERE in_visible_folder != 0
    AND id IN (SELECT conversation_id FROM folder_conversations WHERE folder_id = old.id)
    AND NOT EXISTS (SELECT 1 FROM folder_conversations s JOIN folders f ON f.id = s.folder_id
      WHERE s.conversation_id = conversations.id
        AND f.special_use NOT IN ('junk','trash','archive'));
END;
)sql";

// The folder a message was in when the person moved it to Trash or Junk,
// where restoring it (or saying it is not spam) puts it back. NULL when
// unknown: mail that arrived there by itself goes to the Inbox.
constexpr std::string_view kStep17 = "ALTER TABLE messages ADD COLUMN moved_from_folder_id TEXT;";

// Whether the list of every account shows a conversation (its row's
// `in_visible_folder`). Its mail in a folder of its own kind (the inbox, the
// person's own folders) shows it. Mail that lies only in Sent and Drafts
// besides archive, junk and trash shows it only while some of it is newer
// than the newest mail put away there: what the person archived (or marked
// spam, or deleted) stays out of the list until they write again, although
// their own Sent mail stays where it is; with nothing put away, Sent or
// Drafts mail alone shows it. Read from the folders' figures of the
// conversation (a few entries of their conversation index); pairs of a
// folder that no longer exists do not count. (Step 18's form; step 19
// keeps the same test with the time the conversation was put away.)
#define OSTRAKON_LISTED(conversation)                                                    \
  "IFNULL((SELECT MAX(f.special_use NOT IN ('junk','trash','archive','sent','drafts')) " \
  "OR IFNULL(MAX(CASE WHEN f.special_use IN ('sent','drafts') THEN s.latest_at END) > "  \
  "MAX(CASE WHEN f.special_use IN ('junk','trash','archive') THEN s.latest_at END), "    \
  "MAX(f.special_use IN ('sent','drafts'))) "                                            \
  "FROM folder_conversations s JOIN folders f ON f.id = s.folder_id "                    \
  "WHERE s.conversation_id = " conversation "), 0)"

// The triggers that keep the marker when folders come, go or change kind,
// and when a conversation row is written, in place of those of the
// marker's first form (which counted Sent and Drafts as any visible
// folder); the markers are then read again once.
constexpr std::string_view kStep18 =
    "DROP TRIGGER IF EXISTS conversations_visible_folder_ai;"
    "DROP TRIGGER IF EXISTS folders_visible_folder_ai;"
    "DROP TRIGGER IF EXISTS folders_visible_folder_au;"
    "DROP TRIGGER IF EXISTS folders_visible_folder_ad;"
    "CREATE TRIGGER IF NOT EXISTS conversations_listed_ai AFTER INSERT ON conversations BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED("new.id") " "
    "WHERE rowid = new.rowid; END;"
    "CREATE TRIGGER IF NOT EXISTS folders_listed_ai AFTER INSERT ON folders BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED("conversations.id") " "
    "WHERE id IN (SELECT conversation_id FROM folder_conversations WHERE folder_id = new.id); "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS folders_listed_au AFTER UPDATE OF id, special_use ON folders "
    "WHEN old.id IS NOT new.id OR old.special_use IS NOT new.special_use BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED("conversations.id") " "
    "WHERE id IN (SELECT conversation_id FROM folder_conversations "
    "WHERE folder_id IN (old.id, new.id)); END;"
    "CREATE TRIGGER IF NOT EXISTS folders_listed_ad AFTER DELETE ON folders BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED("conversations.id") " "
    "WHERE id IN (SELECT conversation_id FROM folder_conversations WHERE folder_id = old.id); "
    "END;"
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED("conversations.id") " "
    "WHERE in_visible_folder IS NOT " OSTRAKON_LISTED("conversations.id") ";";

// Whether the list of every account shows a conversation, as step 19
// keeps it: step 18's test with one more bound on the person's own mail.
// When they put the conversation away (archived it or marked it spam,
// leaving none of it in a folder of its own kind), its row keeps the time
// (`put_away_at`, cleared by the undo); their Sent and Drafts mail then
// shows it only when written after that time, as well as after the newest
// mail put away. Dates alone let a reply written before the archive keep
// the conversation listed.
#define OSTRAKON_LISTED_SINCE_PUT_AWAY(conversation)                                         \
  "IFNULL((SELECT MAX(f.special_use NOT IN ('junk','trash','archive','sent','drafts')) "     \
  "OR IFNULL(MAX(CASE WHEN f.special_use IN ('sent','drafts') THEN s.latest_at END) > "      \
  "COALESCE(max(MAX(CASE WHEN f.special_use IN ('junk','trash','archive') THEN s.latest_at " \
  "END), (SELECT p.put_away_at FROM conversations p WHERE p.id = " conversation              \
  ")), "                                                                                     \
  "MAX(CASE WHEN f.special_use IN ('junk','trash','archive') THEN s.latest_at END), "        \
  "(SELECT p.put_away_at FROM conversations p WHERE p.id = " conversation                    \
  ")), "                                                                                     \
  "MAX(f.special_use IN ('sent','drafts'))) "                                                \
  "FROM folder_conversations s JOIN folders f ON f.id = s.folder_id "                        \
  "WHERE s.conversation_id = " conversation "), 0)"

// The time a conversation was put away, and the marker's triggers again
// with it. No marker changes: no conversation has the time yet.
constexpr std::string_view kStep19 =
    "ALTER TABLE conversations ADD COLUMN put_away_at INTEGER;"
    "DROP TRIGGER IF EXISTS conversations_listed_ai;"
    "DROP TRIGGER IF EXISTS folders_listed_ai;"
    "DROP TRIGGER IF EXISTS folders_listed_au;"
    "DROP TRIGGER IF EXISTS folders_listed_ad;"
    "CREATE TRIGGER conversations_listed_ai AFTER INSERT ON conversations BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED_SINCE_PUT_AWAY("new.id") " "
    "WHERE rowid = new.rowid; END;"
    "CREATE TRIGGER folders_listed_ai AFTER INSERT ON folders BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED_SINCE_PUT_AWAY(
        "conversations.id") " "
    "WHERE id IN (SELECT conversation_id FROM folder_conversations WHERE folder_id = new.id); "
    "END;"
    "CREATE TRIGGER folders_listed_au AFTER UPDATE OF id, special_use ON folders "
    "WHEN old.id IS NOT new.id OR old.special_use IS NOT new.special_use BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED_SINCE_PUT_AWAY(
        "conversations.id") " "
    "WHERE id IN (SELECT conversation_id FROM folder_conversations "
    "WHERE folder_id IN (old.id, new.id)); END;"
    "CREATE TRIGGER folders_listed_ad AFTER DELETE ON folders BEGIN "
    "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED_SINCE_PUT_AWAY(
        "conversations.id") " "
    "WHERE id IN (SELECT conversation_id FROM folder_conversations WHERE folder_id = old.id); "
    "END;";

constexpr std::string_view kSteps[] = {
    kStep1,  kStep2,  kStep3,  kStep4,  kStep5,  kStep6,  kStep7,  kStep8,  kStep9, kStep10,
    kStep11, kStep12, kStep13, kStep14, kStep15, kStep16, kStep17, kStep18, kStep19};
static_assert(std::size(kSteps) == kSchemaVersion);

// Indexes for the hot paths at a million messages:
// - the live unread count per folder counts only unread rows through a
//   partial index whose condition the count query repeats word for word;
// - a folder's messages and a conversation's messages by date;
// - all messages newest first (search candidates);
// - the action queue by type and status (outbox and replay scans);
// - a conversation's unread messages with their folder (the conversation's
//   unread count at every ingest, the unread total) and its flagged ones
//   (the flagged filter and markers), through partial indexes whose
//   conditions the queries repeat word for word;
// - a conversation's messages with attachments (the list's markers), the
//   same way;
// - the muted conversations (taken out of the unread total);
// - a folder's messages by conversation in the order of their time (date,
//   else internal date, else 0) and uid, with every column a folder's list
//   figures read: the figures come from the index alone and each
//   conversation's newest message there is its range's last entry, where
//   reading the message rows of a folder of half a million messages, or
//   sorting each conversation's, takes seconds. It replaces an earlier one
//   without the time, dropped so that stores do not keep both, and
//   answers every test of a folder and conversation that the plain
//   (folder, conversation) index once did: that one is dropped too, as
//   each index costs every written message an insertion;
// - an identity's addresses most recently seen first (its primary address,
//   which the conversation's row keeps, without a sort per write);
// - a conversation's folders with their flagged and attachment counts
//   (whether a list of many folders shows it, and its markers: a few
//   entries per conversation answer all three, where the folder-first key
//   would be probed once for every folder of the list and each marker
//   once more in the messages' indexes). It replaces the plain
//   conversation index it extends, so the figures keep one index to write;
// - (gone) an identity with the fields a list row shows of it: the
//   conversation's row now carries them, so nothing reads that index.
constexpr std::string_view kQueryIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_folder_unread ON messages(folder_id)
  WHERE flags_json NOT LIKE '%"seen"%' AND flags_json NOT LIKE '%"draft"%';
CREATE INDEX IF NOT EXISTS idx_messages_folder_date
  ON messages(folder_id, COALESCE(date, internaldate, 0));
CREATE INDEX IF NOT EXISTS idx_messages_date ON messages(COALESCE(date, internaldate, 0));
CREATE INDEX IF NOT EXISTS idx_messages_conversation_date
  ON messages(conversation_id, COALESCE(date, internaldate, 0), seq);
CREATE INDEX IF NOT EXISTS idx_action_queue_type_status ON action_queue(type, status);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_unread ON messages(conversation_id, folder_id)
  WHERE flags_json NOT LIKE '%"seen"%' AND flags_json NOT LIKE '%"draft"%';
CREATE INDEX IF NOT EXISTS idx_messages_conversation_flagged ON messages(conversation_id)
  WHERE flags_json LIKE '%"flagged"%';
CREATE INDEX IF NOT EXISTS idx_conversations_muted ON conversations(id) WHERE muted != 0;
CREATE INDEX IF NOT EXISTS idx_messages_conversation_attachments ON messages(conversation_id)
  WHERE has_attachments = 1;
DROP INDEX IF EXISTS idx_messages_folder_conversation_figures;
DROP INDEX IF EXISTS idx_messages_folder_conversation;
CREATE INDEX IF NOT EXISTS idx_messages_folder_conversation_latest
  ON messages(folder_id, conversation_id, COALESCE(date, internaldate, 0), uid, date, internaldate,
              has_attachments, flags_json);
CREATE INDEX IF NOT EXISTS idx_identity_addresses_recent
  ON identity_addresses(identity_id, last_seen DESC);
DROP INDEX IF EXISTS idx_folder_conversations_conversation;
CREATE INDEX IF NOT EXISTS idx_folder_conversations_markers
  ON folder_conversations(conversation_id, flagged_count, attachment_count);
DROP INDEX IF EXISTS idx_identities_list;
)sql";

void run_step(Conn& conn, int step) {
  auto sql = kSteps[step - 1];
  if (!sql.empty()) conn.exec_batch(sql, /*quote_sql=*/true);
  if (step == 6) m0006_redecode_encoded_headers(conn);
}

}  // namespace

std::string_view migration_sql(int step) {
  if (step < 1 || step > kSchemaVersion) return {};
  return kSteps[step - 1];
}

int read_user_version(Conn& conn) {
  // A fresh statement, not the cache: this runs before the schema exists and
  // the statement must not outlive a failed open.
  Stmt stmt(conn.handle(), "PRAGMA user_version");
  if (!stmt.step()) throw CoreError::database("PRAGMA user_version returned no row");
  return static_cast<int>(stmt.row().i64_at(0));
}

void refuse_newer_schema(int version) {
  if (version > kSchemaVersion) {
    throw CoreError::migration(
        fmt::format("database schema version {} is newer than this program supports ({})", version,
                    kSchemaVersion));
  }
}

void migrate(Conn& conn, int target) {
  int from;
  try {
    from = read_user_version(conn);
  } catch (const CoreError& e) {
    throw CoreError::migration(e.detail());
  }
  refuse_newer_schema(from);
  if (from >= target) return;
  try {
    conn.exec_batch("BEGIN IMMEDIATE");
  } catch (const CoreError& e) {
    throw CoreError::migration(e.detail());
  }
  int step = from + 1;
  try {
    for (; step <= target; ++step) run_step(conn, step);
    conn.exec_batch(fmt::format("PRAGMA user_version = {}", target));
    conn.exec_batch("COMMIT");
  } catch (const CoreError& e) {
    try {
      conn.exec_batch("ROLLBACK");
    } catch (const CoreError&) {
      // The failure may already have ended the transaction.
    }
    conn.clear_cache();
    throw CoreError::migration(fmt::format("migration {} failed: {}", step, e.detail()));
  }
  // ALTER TABLE changed what `SELECT *` returns.
  conn.clear_cache();
}

void m0006_redecode_encoded_headers(Conn& conn) {
  struct MessageRow {
    int64_t seq;
    std::optional<std::string> subject;
    std::optional<std::string> snippet;
  };
  auto rows = conn.query_all(
      "SELECT seq, subject, snippet FROM messages WHERE subject LIKE '%=?%' OR snippet LIKE '%=?%'",
      [](const Row& r) {
        return MessageRow{r.i64_at(0), r.opt_text_at(1), r.opt_text_at(2)};
      });
  for (auto& row : rows) {
    std::optional<std::string> subject, snippet;
    if (row.subject) subject = text::decode_word(*row.subject);
    if (row.snippet) snippet = text::decode_word(*row.snippet);
    conn.execute("UPDATE messages SET subject = ?2, snippet = ?3 WHERE seq = ?1", row.seq, subject,
                 snippet);
    conn.execute("UPDATE messages_fts SET subject = ?2, snippet = ?3 WHERE rowid = ?1", row.seq,
                 subject, snippet);
  }
  auto convs = conn.query_all("SELECT id, snippet FROM conversations WHERE snippet LIKE '%=?%'",
                              [](const Row& r) {
                                return std::pair{r.text_at(0), r.text_at(1)};
                              });
  for (auto& [id, snippet] : convs) {
    conn.execute("UPDATE conversations SET snippet = ?2 WHERE id = ?1", id,
                 text::decode_word(snippet));
  }
}

std::string_view listed_marker_sql() {
  static const std::string sql =
      "UPDATE conversations SET in_visible_folder = " OSTRAKON_LISTED_SINCE_PUT_AWAY(
          "?1") " WHERE id = ?1 AND in_visible_folder IS NOT " OSTRAKON_LISTED_SINCE_PUT_AWAY("?1");
  return sql;
}

#undef OSTRAKON_LISTED
#undef OSTRAKON_LISTED_SINCE_PUT_AWAY

void create_query_indexes(Conn& conn) { conn.exec_batch(kQueryIndexes); }

}  // namespace ostrakon::store
