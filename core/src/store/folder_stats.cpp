#include "store/folder_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "store/message_conditions.h"
#include "store/schema.h"
#include "store/store.h"

namespace ostrakon::store {

namespace {

// A pair of folder and conversation whose messages changed since the last
// settling: the changes the triggers noted, and the pair's stats as they
// stood.
struct Pending {
  std::string folder_id;
  std::string conversation_id;
  int64_t message_count, unread_count, flagged_count, attachment_count;
  std::optional<int64_t> newest_in;
  bool lost;
  // The pair's stats as they stood, when it had any.
  bool stored;
  int64_t stored_count, stored_unread, stored_flagged, stored_attachments, stored_latest;
  // The folder's special use; absent when the folder is gone.
  std::optional<std::string> use;

  int64_t count() const { return stored_count + message_count; }
  int64_t unread() const { return stored_unread + unread_count; }
  int64_t flagged() const { return stored_flagged + flagged_count; }
  int64_t attachments() const { return stored_attachments + attachment_count; }
  // The newest message stays the stored one unless one left the pair or
  // moved in its order, or one came that is at least as new (a tie goes
  // by uid): then it is read again, the last entry of the pair's range of
  // the (folder, conversation, time, uid) index.
  bool rereads_newest() const {
    return !stored || lost || (newest_in && *newest_in >= stored_latest);
  }
};

// Read whole before anything is written to either table.
std::vector<Pending> read_pending(Conn& c) {
  static const std::string sql = fmt::format(
      "SELECT p.folder_id AS folder_id, p.conversation_id AS conversation_id, "
      "p.message_count AS message_count, p.unread_count AS unread_count, "
      "p.flagged_count AS flagged_count, p.attachment_count AS attachment_count, "
      "p.newest_in AS newest_in, p.lost AS lost, f.folder_id IS NOT NULL AS stored, "
      "COALESCE(f.message_count, 0) AS stored_count, COALESCE(f.unread_count, 0) AS "
      "stored_unread, COALESCE(f.flagged_count, 0) AS stored_flagged, "
      "COALESCE(f.attachment_count, 0) AS stored_attachments, COALESCE(f.latest_at, 0) AS "
      "stored_latest, g.special_use AS special_use "
      "FROM folder_conversations_pending p LEFT JOIN folder_conversations f "
      "ON f.folder_id = p.folder_id AND f.conversation_id = p.conversation_id "
      "LEFT JOIN folders g ON g.id = p.folder_id");
  std::vector<Pending> out;
  auto q = c.query(sql);
  const int folder_id = q.column("folder_id"), conversation_id = q.column("conversation_id"),
            message_count = q.column("message_count"), unread_count = q.column("unread_count"),
            flagged_count = q.column("flagged_count"),
            attachment_count = q.column("attachment_count"), newest_in = q.column("newest_in"),
            lost = q.column("lost"), stored = q.column("stored"),
            stored_count = q.column("stored_count"), stored_unread = q.column("stored_unread"),
            stored_flagged = q.column("stored_flagged"),
            stored_attachments = q.column("stored_attachments"),
            stored_latest = q.column("stored_latest"), use = q.column("special_use");
  while (q.step()) {
    const auto r = q.row();
    out.push_back(Pending{r.text_at(folder_id), r.text_at(conversation_id), r.i64_at(message_count),
                          r.i64_at(unread_count), r.i64_at(flagged_count),
                          r.i64_at(attachment_count), r.opt_i64_at(newest_in), r.i64_at(lost) != 0,
                          r.i64_at(stored) != 0, r.i64_at(stored_count), r.i64_at(stored_unread),
                          r.i64_at(stored_flagged), r.i64_at(stored_attachments),
                          r.i64_at(stored_latest), r.opt_text_at(use)});
  }
  return out;
}

// The conversations whose kept markers a settling reads again.
struct Touched {
  // Conversations whose markers may have changed: a pair that gained its
  // first or lost its last flagged message (or one with attachments). Any
  // other change leaves whether some pair of the conversation has one as it
  // was.
  std::vector<std::string_view> remarked;
  // Whether the list of every account shows a conversation: one with a
  // pair new in a folder of its own kind (not Sent, Drafts, archive, junk
  // or trash) is shown; one that lost such a pair, or whose pairs in those
  // other folders came, went or may have a new newest message, is read
  // again (the comparison of its own mail with what was put away).
  std::vector<std::string_view> shown, reread_listed;

  void note(const Pending& p) {
    const int64_t count = p.count();
    const bool was_flagged = p.stored && p.stored_flagged > 0;
    const bool was_attached = p.stored && p.stored_attachments > 0;
    const bool flagged = count > 0 && p.flagged() > 0;
    const bool attached = count > 0 && p.attachments() > 0;
    if (flagged != was_flagged || attached != was_attached) remarked.push_back(p.conversation_id);
    const bool ordinary = p.use && *p.use != "junk" && *p.use != "trash" && *p.use != "archive" &&
                          *p.use != "sent" && *p.use != "drafts";
    if (ordinary) {
      if (p.stored != (count > 0)) (p.stored ? reread_listed : shown).push_back(p.conversation_id);
    } else if (p.stored != (count > 0) || (count > 0 && p.rereads_newest())) {
      reread_listed.push_back(p.conversation_id);
    }
  }
};

// Writes the pair's settled stats: gone with its last message, else its
// counts, and its newest message when that may have changed.
void write_pair(Conn& c, const Pending& p) {
  const int64_t count = p.count();
  if (count <= 0) {
    if (p.stored) {
      c.execute("DELETE FROM folder_conversations WHERE folder_id = ?1 AND conversation_id = ?2",
                p.folder_id, p.conversation_id);
    }
    return;
  }
  if (p.rereads_newest()) {
    c.execute(
        "INSERT INTO folder_conversations (folder_id, conversation_id, message_count, "
        "unread_count, flagged_count, attachment_count, latest_at, snippet) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6, COALESCE(m.date, m.internaldate, 0), m.snippet "
        "FROM messages m WHERE m.folder_id = ?1 AND m.conversation_id = ?2 "
        "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.uid DESC LIMIT 1 "
        "ON CONFLICT (folder_id, conversation_id) DO UPDATE SET "
        "message_count = excluded.message_count, unread_count = excluded.unread_count, "
        "flagged_count = excluded.flagged_count, attachment_count = excluded.attachment_count, "
        "latest_at = excluded.latest_at, snippet = excluded.snippet",
        p.folder_id, p.conversation_id, count, p.unread(), p.flagged(), p.attachments());
  } else if (p.flagged_count == 0 && p.attachment_count == 0) {
    // Most changes leave the flagged and attachment counts as they were;
    // assigning them would rewrite the pair's entry in the markers index
    // all the same.
    if (p.message_count != 0 || p.unread_count != 0) {
      c.execute(
          "UPDATE folder_conversations SET message_count = ?3, unread_count = ?4 "
          "WHERE folder_id = ?1 AND conversation_id = ?2",
          p.folder_id, p.conversation_id, count, p.unread());
    }
  } else {
    c.execute(
        "UPDATE folder_conversations SET message_count = ?3, unread_count = ?4, "
        "flagged_count = ?5, attachment_count = ?6 WHERE folder_id = ?1 AND conversation_id = ?2",
        p.folder_id, p.conversation_id, count, p.unread(), p.flagged(), p.attachments());
  }
}

void sort_unique(std::vector<std::string_view>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The touched conversations' markers, read again from the settled stats,
// a few entries of their conversation index each.
void reread_markers(Conn& c, Touched& t) {
  sort_unique(t.remarked);
  for (const auto id : t.remarked) {
    c.execute(
        "UPDATE conversations SET has_flagged = EXISTS (SELECT 1 FROM folder_conversations s "
        "WHERE s.conversation_id = ?1 AND s.flagged_count > 0), "
        "has_attachments = EXISTS (SELECT 1 FROM folder_conversations s "
        "WHERE s.conversation_id = ?1 AND s.attachment_count > 0) WHERE id = ?1",
        id);
  }
  // A conversation that gained a pair of its own kind is shown whatever
  // else changed; the others are read again from the settled stats.
  sort_unique(t.shown);
  sort_unique(t.reread_listed);
  for (const auto id : t.reread_listed) {
    if (std::binary_search(t.shown.begin(), t.shown.end(), id)) continue;
    c.execute(listed_marker_sql(), id);
  }
  for (const auto id : t.shown) {
    c.execute(
        "UPDATE conversations SET in_visible_folder = 1 WHERE id = ?1 AND in_visible_folder = 0",
        id);
  }
}

}  // namespace

void settle_folder_stats_in_transaction(Conn& c) {
  const auto pending = read_pending(c);
  if (pending.empty()) return;
  Touched touched;
  for (const auto& p : pending) {
    touched.note(p);
    write_pair(c, p);
  }
  c.execute("DELETE FROM folder_conversations_pending");
  reread_markers(c, touched);
}

void settle_folder_stats(Conn& c) {
  if (!c.settles_folder_stats) return;
  // Most calls find nothing to do; they cost this one probe.
  const bool any =
      c.query_one("SELECT EXISTS (SELECT 1 FROM folder_conversations_pending)", [](const Row& r) {
         return r.i64_at(0) != 0;
       }).value_or(false);
  if (!any) return;
  transaction(c, [](Conn& inner) { settle_folder_stats_in_transaction(inner); });
}

std::optional<ConversationFolderStats> conversation_folder_stats(Conn& c, const ConversationId& id,
                                                                 const FolderId& folder) {
  static const std::string sql = fmt::format(
      "SELECT COALESCE(MAX(COALESCE(m.date, m.internaldate, 0)), 0) AS latest, "
      "COALESCE(SUM(CASE WHEN {} THEN 1 ELSE 0 END), 0) AS unread, "
      "COALESCE(MAX(CASE WHEN {} THEN 1 ELSE 0 END), 0) AS flagged, "
      "COALESCE(MAX(m.has_attachments = 1), 0) AS attached, COUNT(*) AS n "
      "FROM messages m WHERE m.conversation_id = ?1 AND m.folder_id = ?2",
      kUnread, kFlagged);
  auto stats = c.query_one(
      sql,
      [](const Row& r) {
        ConversationFolderStats s;
        s.last_message_at = r.i64("latest");
        s.unread_count = r.i64("unread");
        s.has_flagged = r.i64("flagged") != 0;
        s.has_attachments = r.i64("attached") != 0;
        return std::pair{s, r.i64("n")};
      },
      id, folder);
  if (!stats || stats->second == 0) return std::nullopt;
  auto result = stats->first;
  // The snippet is a nicety: the statistics stand without it.
  try {
    result.snippet =
        c.query_one(
             "SELECT snippet FROM messages WHERE conversation_id = ?1 AND folder_id = ?2 "
             "ORDER BY COALESCE(date, internaldate, 0) DESC, uid DESC LIMIT 1",
             [](const Row& r) { return r.opt_text_at(0); }, id, folder)
            .value_or(std::nullopt);
  } catch (const CoreError&) {
    result.snippet.reset();
  }
  return result;
}

std::unordered_map<ConversationId, ConversationFolderStats> folder_stats_of(
    Conn& c, const FolderId& folder) {
  // The triggers on messages keep these stats as each message comes, goes
  // or changes: one row per conversation, where the messages themselves are
  // half a million rows in a large folder, and each newest one's snippet a
  // row read across the whole table.
  std::unordered_map<ConversationId, ConversationFolderStats> out;
  for_each_folder_stats(c, folder, [&out](const FolderStatsRow& f) {
    out.emplace(ConversationId(std::string(f.conversation_id)), copy_of(f.stats));
  });
  return out;
}

// ---- Store ----

std::optional<ConversationFolderStats> Store::conversation_folder_stats(const ConversationId& id,
                                                                        const FolderId& folder_id) {
  auto held = lock();
  return store::conversation_folder_stats(*conn_, id, folder_id);
}

}  // namespace ostrakon::store
