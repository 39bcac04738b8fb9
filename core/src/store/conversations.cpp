#include "store/conversations.h"
#include "store/store.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "identity/normalize.h"
#include "json/strict.h"
#include "store/identities.h"
#include "store/json_list.h"
#include "store/schema.h"

namespace ostrakon::store {
namespace {

// Plain text tests on the flags column, as every count of unread and
// flagged mail in the store makes them.
constexpr std::string_view kUnread =
    "m.flags_json NOT LIKE '%\"seen\"%' AND m.flags_json NOT LIKE '%\"draft\"%'";
constexpr std::string_view kFlagged = "m.flags_json LIKE '%\"flagged\"%'";
constexpr std::string_view kHidden = "('junk','trash','archive')";

// A message's place in its conversation's order when it is an integer,
// else NULL; and whether it lies outside junk and trash, as the latest
// message is picked.
constexpr std::string_view kIntegerOrder =
    "iif(typeof(COALESCE(m.date, m.internaldate, 0)) = 'integer', "
    "COALESCE(m.date, m.internaldate, 0), NULL)";
constexpr std::string_view kVisible =
    "m.folder_id NOT IN (SELECT f.id FROM folders f WHERE f.special_use IN ('junk','trash'))";

// The conversation's order of messages, oldest first.
constexpr std::string_view kOldestFirst = "COALESCE(m.date, m.internaldate, 0), m.seq";

// References as json_vec writes them (["<a>","<b>"]) are split directly
// into `out`: threading reads them for every message of a conversation at
// each ingest. False for anything else (escapes, spaces, damage), which goes
// through the full reader; `out` may then hold part of the list.
bool split_plain_references(std::string_view text, std::vector<std::string_view>& out) {
  if (text.empty() || text == "[]") return true;
  size_t i = 1;
  if (text.front() != '[' || text.back() != ']') return false;
  while (i < text.size()) {
    if (text[i] != '"') return false;
    const size_t start = ++i;
    while (i < text.size() && text[i] != '"') {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\\' || c < 0x20) return false;
      ++i;
    }
    if (i + 1 >= text.size()) return false;
    out.push_back(text.substr(start, i - start));
    ++i;
    if (text[i] == ']' && i + 1 == text.size()) return true;
    if (text[i] != ',') return false;
    ++i;
  }
  return false;
}

// The columns conversation_at reads, in its order.
constexpr std::string_view kConversationColumns =
    "id, identity_id, last_message_at, unread_count, total_count, snippet, pinned, muted, "
    "participants_extra, is_mailing_list";

// A row of kConversationColumns, read by position into `c`, its id already
// read as `id`: a list reads tens of thousands of them.
void read_conversation_at(const Row& row, std::string_view id, Conversation& c) {
  c.id = ConversationId(std::string(id));
  c.identity_id = IdentityId(row.text_at(1));
  c.last_message_at = row.i64_at(2);
  c.unread_count = row.i64_at(3);
  c.total_count = row.i64_at(4);
  c.snippet = row.opt_text_at(5);
  c.pinned = row.i64_at(6) != 0;
  c.muted = row.i64_at(7) != 0;
  c.participants_extra = row.integer_at<int32_t>(8);
  c.is_mailing_list = row.i64_at(9) != 0;
}

}  // namespace

Conversation row_to_conversation(const Row& row) {
  Conversation c;
  c.id = row.id<ConversationId>("id");
  c.identity_id = row.id<IdentityId>("identity_id");
  c.last_message_at = row.i64("last_message_at");
  c.unread_count = row.i64("unread_count");
  c.total_count = row.i64("total_count");
  c.snippet = row.opt_text("snippet");
  c.pinned = row.boolean("pinned");
  c.muted = row.boolean("muted");
  c.participants_extra = row.integer<int32_t>("participants_extra");
  c.is_mailing_list = row.boolean("is_mailing_list");
  return c;
}

int64_t total_unread(Conn& c) {
  // Unread mail in the visible folders, less that of muted conversations.
  // The first count walks the partial unread index alone; muted
  // conversations are few and have their own partial index, so no unread
  // message needs a look-up of its conversation. The indexes are named:
  // without statistics the planner prefers the folder index and then reads
  // every message row of the visible folders. A message whose conversation
  // row is gone counts, as it would with no conversation test.
  static const std::string sql = fmt::format(
      "SELECT (SELECT COUNT(*) FROM messages m INDEXED BY idx_messages_conversation_unread "
      "WHERE m.conversation_id IS NOT NULL AND {0} "
      "AND m.folder_id IN (SELECT f.id FROM folders f WHERE f.special_use NOT IN {1})) - "
      "(SELECT COUNT(*) FROM conversations c INDEXED BY idx_conversations_muted "
      "CROSS JOIN messages m INDEXED BY idx_messages_conversation_unread ON m.conversation_id = "
      "c.id "
      "WHERE c.muted != 0 AND {0} "
      "AND m.folder_id IN (SELECT f.id FROM folders f WHERE f.special_use NOT IN {1}))",
      kUnread, kHidden);
  return c.query_one(sql, [](const Row& r) { return r.i64_at(0); }).value_or(0);
}

std::optional<Conversation> get_conversation(Conn& c, const ConversationId& id) {
  return c.query_one("SELECT * FROM conversations WHERE id = ?1", row_to_conversation, id);
}

namespace {

// The WHERE clause of a list's filter, and the folders its scope admits.
// The list of every account tests its scope on the row (the conversation's
// marker of a message in a visible folder), with no folders here; any
// other scope is tested by the caller, against the folders' figures.
struct ListClause {
  std::string where;
  std::vector<std::string> folders;
  bool scope_on_row = false;
  // An account's conversations that its Sent or Drafts mail shows, sorted:
  // those whose mail there is newer than the newest of theirs the account
  // put away (archive, junk, trash), or with nothing put away. The list of
  // every account keeps the same test on the row.
  std::vector<std::string> by_own_mail;

  bool shown_by_own_mail(std::string_view id) const {
    return std::binary_search(by_own_mail.begin(), by_own_mail.end(), id,
                              [](std::string_view a, std::string_view b) { return a < b; });
  }
};

ListClause list_clause(Conn& c, const ConversationScope& scope, uint8_t filter) {
  // The account is tested through the message's folder (a message lies in a
  // folder of its own account).
  ListClause out;
  auto& folders = out.folders;
  switch (scope.kind) {
    case ConversationScope::Kind::All:
      out.scope_on_row = true;
      break;
    case ConversationScope::Kind::Account:
      // The account's folders of their own kind show their conversations;
      // Sent and Drafts show those their mail is newest in, as against
      // what the account put away.
      folders = c.query_all(
          fmt::format("SELECT id FROM folders WHERE account_id = ?1 AND special_use NOT IN {} "
                      "AND special_use NOT IN ('sent','drafts')",
                      kHidden),
          [](const Row& r) { return r.text_at(0); }, scope.account_id);
      out.by_own_mail = c.query_all(
          fmt::format(
              "SELECT s.conversation_id FROM folder_conversations s "
              "JOIN folders f ON f.id = s.folder_id "
              "WHERE f.account_id = ?1 AND f.special_use IN ('sent','drafts') "
              "GROUP BY s.conversation_id HAVING IFNULL(MAX(s.latest_at) > "
              "(SELECT MAX(h.latest_at) FROM folder_conversations h "
              "JOIN folders g ON g.id = h.folder_id WHERE h.conversation_id = s.conversation_id "
              "AND g.account_id = ?1 AND g.special_use IN {}), 1) "
              "ORDER BY s.conversation_id",
              kHidden),
          [](const Row& r) { return r.text_at(0); }, scope.account_id);
      break;
    case ConversationScope::Kind::Folder:
      folders = c.query_all(
          "SELECT id FROM folders WHERE id = ?1 AND account_id = ?2",
          [](const Row& r) { return r.text_at(0); }, scope.folder_id, scope.account_id);
      break;
  }
  const bool folder = scope.kind == ConversationScope::Kind::Folder;
  std::string filter_clause;
  switch (static_cast<ConversationFilter>(filter)) {
    case ConversationFilter::Unread:
      filter_clause = folder ? "unread_count > 0" : "unread_count > 0 AND muted = 0";
      break;
    case ConversationFilter::Pinned:
      filter_clause = "pinned = 1";
      break;
    case ConversationFilter::Muted:
      filter_clause = "muted = 1";
      break;
    case ConversationFilter::Flagged:
      // Kept in step with the folders' figures, which every list settles
      // first: probing the messages of each row cost most of the list.
      filter_clause = "has_flagged != 0";
      break;
    default:
      filter_clause = folder ? "1=1" : "muted = 0";
      break;
  }
  out.where = out.scope_on_row ? fmt::format("({}) AND in_visible_folder != 0", filter_clause)
                               : fmt::format("({})", filter_clause);
  return out;
}

}  // namespace

size_t conversation_count(Conn& c) {
  return static_cast<size_t>(c.query_one("SELECT COUNT(*) FROM conversations", [](const Row& r) {
                                return r.i64_at(0);
                              }).value_or(0));
}

void settle_folder_figures_in_transaction(Conn& c) {
  struct Pending {
    std::string folder_id;
    std::string conversation_id;
    int64_t message_count, unread_count, flagged_count, attachment_count;
    std::optional<int64_t> newest_in;
    bool lost;
    // The pair's figures as they stood, when it had any.
    bool stored;
    int64_t stored_count, stored_unread, stored_flagged, stored_attachments, stored_latest;
    // The folder's special use; absent when the folder is gone.
    std::optional<std::string> use;
  };
  // Read whole before anything is written to either table.
  static const std::string sql = fmt::format(
      "SELECT p.folder_id, p.conversation_id, p.message_count, p.unread_count, p.flagged_count, "
      "p.attachment_count, p.newest_in, p.lost, f.folder_id IS NOT NULL, "
      "COALESCE(f.message_count, 0), COALESCE(f.unread_count, 0), COALESCE(f.flagged_count, 0), "
      "COALESCE(f.attachment_count, 0), COALESCE(f.latest_at, 0), g.special_use "
      "FROM folder_conversations_pending p LEFT JOIN folder_conversations f "
      "ON f.folder_id = p.folder_id AND f.conversation_id = p.conversation_id "
      "LEFT JOIN folders g ON g.id = p.folder_id");
  auto pending = c.query_all(sql, [](const Row& r) {
    return Pending{r.text_at(0),     r.text_at(1), r.i64_at(2),      r.i64_at(3),
                   r.i64_at(4),      r.i64_at(5),  r.opt_i64_at(6),  r.i64_at(7) != 0,
                   r.i64_at(8) != 0, r.i64_at(9),  r.i64_at(10),     r.i64_at(11),
                   r.i64_at(12),     r.i64_at(13), r.opt_text_at(14)};
  });
  if (pending.empty()) return;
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
  for (const auto& p : pending) {
    const int64_t count = p.stored_count + p.message_count;
    const bool was_flagged = p.stored && p.stored_flagged > 0;
    const bool was_attached = p.stored && p.stored_attachments > 0;
    const bool flagged = count > 0 && p.stored_flagged + p.flagged_count > 0;
    const bool attached = count > 0 && p.stored_attachments + p.attachment_count > 0;
    if (flagged != was_flagged || attached != was_attached) remarked.push_back(p.conversation_id);
    // The newest message stays the stored one unless one left the pair or
    // moved in its order, or one came that is at least as new (a tie goes
    // by uid): then it is read again, the last entry of the pair's range of
    // the (folder, conversation, time, uid) index.
    const bool reread = !p.stored || p.lost || (p.newest_in && *p.newest_in >= p.stored_latest);
    const bool ordinary = p.use && *p.use != "junk" && *p.use != "trash" && *p.use != "archive" &&
                          *p.use != "sent" && *p.use != "drafts";
    if (ordinary) {
      if (p.stored != (count > 0)) (p.stored ? reread_listed : shown).push_back(p.conversation_id);
    } else if (p.stored != (count > 0) || (count > 0 && reread)) {
      reread_listed.push_back(p.conversation_id);
    }
    if (count <= 0) {
      if (p.stored) {
        c.execute("DELETE FROM folder_conversations WHERE folder_id = ?1 AND conversation_id = ?2",
                  p.folder_id, p.conversation_id);
      }
      continue;
    }
    if (reread) {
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
          p.folder_id, p.conversation_id, count, p.stored_unread + p.unread_count,
          p.stored_flagged + p.flagged_count, p.stored_attachments + p.attachment_count);
    } else if (p.flagged_count == 0 && p.attachment_count == 0) {
      // Most changes leave the flagged and attachment counts as they were;
      // assigning them would rewrite the pair's entry in the markers index
      // all the same.
      if (p.message_count != 0 || p.unread_count != 0) {
        c.execute(
            "UPDATE folder_conversations SET message_count = ?3, unread_count = ?4 "
            "WHERE folder_id = ?1 AND conversation_id = ?2",
            p.folder_id, p.conversation_id, count, p.stored_unread + p.unread_count);
      }
    } else {
      c.execute(
          "UPDATE folder_conversations SET message_count = ?3, unread_count = ?4, "
          "flagged_count = ?5, attachment_count = ?6 WHERE folder_id = ?1 AND conversation_id = ?2",
          p.folder_id, p.conversation_id, count, p.stored_unread + p.unread_count,
          p.stored_flagged + p.flagged_count, p.stored_attachments + p.attachment_count);
    }
  }
  c.execute("DELETE FROM folder_conversations_pending");
  // Read again from the settled figures, a few entries of their
  // conversation index each.
  std::sort(remarked.begin(), remarked.end());
  remarked.erase(std::unique(remarked.begin(), remarked.end()), remarked.end());
  for (const auto id : remarked) {
    c.execute(
        "UPDATE conversations SET has_flagged = EXISTS (SELECT 1 FROM folder_conversations s "
        "WHERE s.conversation_id = ?1 AND s.flagged_count > 0), "
        "has_attachments = EXISTS (SELECT 1 FROM folder_conversations s "
        "WHERE s.conversation_id = ?1 AND s.attachment_count > 0) WHERE id = ?1",
        id);
  }
  // A conversation that gained a pair of its own kind is shown whatever
  // else changed; the others are read again from the settled figures.
  std::sort(shown.begin(), shown.end());
  std::sort(reread_listed.begin(), reread_listed.end());
  reread_listed.erase(std::unique(reread_listed.begin(), reread_listed.end()), reread_listed.end());
  for (const auto id : reread_listed) {
    if (std::binary_search(shown.begin(), shown.end(), id)) continue;
    c.execute(listed_marker_sql(), id);
  }
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  for (const auto id : shown) {
    c.execute(
        "UPDATE conversations SET in_visible_folder = 1 WHERE id = ?1 AND in_visible_folder = 0",
        id);
  }
}

void settle_folder_figures(Conn& c) {
  if (!c.settles_folder_figures) return;
  // Most calls find nothing to do; they cost this one probe.
  const bool any =
      c.query_one("SELECT EXISTS (SELECT 1 FROM folder_conversations_pending)", [](const Row& r) {
         return r.i64_at(0) != 0;
       }).value_or(false);
  if (!any) return;
  transaction(c, [](Conn& inner) { settle_folder_figures_in_transaction(inner); });
}

namespace {

// A folder's figures of one conversation as the triggers keep them; the
// texts are views into the statement's row.
struct FolderFigure {
  std::string_view conversation_id;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;
  std::optional<std::string_view> snippet;
};

template <typename Fn>
void for_each_folder_figure(Conn& c, const FolderId& folder, Fn&& fn) {
  settle_folder_figures(c);
  auto q = c.query(
      "SELECT conversation_id, latest_at, unread_count, flagged_count > 0, attachment_count > 0, "
      "snippet FROM folder_conversations WHERE folder_id = ?1");
  q.bind(1, folder);
  while (q.step()) {
    const auto& r = q.row();
    fn(FolderFigure{r.text_view_at(0), r.i64_at(1), r.i64_at(2), r.i64_at(3) != 0, r.i64_at(4) != 0,
                    r.opt_text_view_at(5)});
  }
}

// What a side table's row carries besides its text: nothing (a scope's
// conversations), or a folder's figures.
struct NoExtra {};
struct Figures {
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;
  bool has_snippet = false;
};

// Rows of a side table keyed by text, held in one buffer and found by key.
// A list asks for them in about their key order (ids grow with time, and so
// does the table order the list reads), so a search starts where the last
// one ended and gallops forward.
template <typename Extra = NoExtra>
class KeyedRows {
 public:
  struct Entry {
    size_t key = 0;
    uint32_t key_size = 0;
    uint32_t value_size = 0;
    size_t value = 0;
    Extra extra;
  };

  // Room for `rows` rows of `bytes` bytes of text: the rows are tens of
  // thousands, and growing step by step copies them.
  void reserve(size_t rows, size_t bytes) {
    rows_.reserve(rows);
    text_.reserve(bytes);
  }
  // Rows of the same key after the first are dropped, so rows added in key
  // order keep the first of each key.
  void add(std::string_view key, std::string_view value = {}, Extra extra = {}) {
    if (!rows_.empty() && key_of(rows_.back()) == key) return;
    Entry e;
    e.key = text_.size();
    e.key_size = static_cast<uint32_t>(key.size());
    text_.append(key);
    e.value = text_.size();
    e.value_size = static_cast<uint32_t>(value.size());
    text_.append(value);
    e.extra = extra;
    if (!rows_.empty() && key_of(rows_.back()) > key) sorted_ = false;
    rows_.push_back(e);
  }
  // Call once all rows are in: rows added out of key order are sorted, and
  // of each key the first added is kept.
  void finish() {
    if (sorted_) return;
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); });
    size_t kept = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (kept > 0 && key_of(rows_[kept - 1]) == key_of(rows_[i])) continue;
      rows_[kept++] = rows_[i];
    }
    rows_.resize(kept);
    sorted_ = true;
  }

  const Entry* find(std::string_view key) {
    const size_t n = rows_.size();
    size_t lo = 0, hi = n;
    if (next_ < n && key_of(rows_[next_]) <= key) {
      // [lo, hi) holds the key if any row does: galloping from next_.
      lo = next_;
      size_t step = 1;
      hi = lo + 1;
      while (hi < n && key_of(rows_[hi]) <= key) {
        lo = hi;
        step *= 2;
        hi = std::min(n, lo + step);
      }
    }
    const auto it =
        std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(lo),
                         rows_.begin() + static_cast<std::ptrdiff_t>(hi), key,
                         [this](const Entry& e, std::string_view k) { return key_of(e) < k; });
    if (it == rows_.end() || key_of(*it) != key) return nullptr;
    next_ = static_cast<size_t>(it - rows_.begin()) + 1;
    return &*it;
  }
  std::string_view value_of(const Entry& e) const { return {text_.data() + e.value, e.value_size}; }
  bool empty() const { return rows_.empty(); }

 private:
  std::string_view key_of(const Entry& e) const { return {text_.data() + e.key, e.key_size}; }

  std::string text_;
  std::vector<Entry> rows_;
  bool sorted_ = true;
  size_t next_ = 0;
};

// The conversations with a message in one of a scope's folders: those with
// a row of the folders' figures there (a row exists while the folder holds
// one of the conversation's messages). A folder's rows are read in one pass
// in their key's order, conversation ids ascending, and a list asks for its
// rows in about that order: a probe of the figures per conversation cost a
// third of a list of every conversation. The first folder (the inbox, in
// most stores) usually holds nearly every conversation, so at first only
// its rows are read and a conversation it lacks is probed for; once the
// probes pass kProbedMisses, the other folders' rows are read as well.
class ScopeMembers {
 public:
  ScopeMembers(Conn& c, const std::vector<std::string>& folders, size_t expected)
      : c_(c), folders_(folders), runs_(folders.size()) {
    if (folders.empty()) return;
    // Room for every conversation in the first run alone: a list of
    // hundreds of folders would reserve gigabytes if each run had it. The
    // others grow as they are read.
    runs_[0].reserve(expected, expected * 28);
    read_run(0);
    if (runs_[0].empty()) read_other_runs();
  }
  bool empty() const {
    for (const auto& rows : runs_) {
      if (!rows.empty()) return false;
    }
    return true;
  }
  bool contains(std::string_view conversation) {
    if (folders_.empty()) return false;
    if (runs_[0].find(conversation)) return true;
    if (runs_.size() == 1) return false;
    if (!others_read_ && ++misses_ > kProbedMisses) read_other_runs();
    if (others_read_) {
      for (size_t i = 1; i < runs_.size(); ++i) {
        if (runs_[i].find(conversation)) return true;
      }
      return false;
    }
    return probe(conversation);
  }

 private:
  static constexpr size_t kProbedMisses = 256;

  void read_run(size_t i) {
    auto q = c_.query("SELECT conversation_id FROM folder_conversations WHERE folder_id = ?1");
    q.bind(1, folders_[i]);
    while (q.step()) runs_[i].add(q.row().text_view_at(0));
    runs_[i].finish();
  }
  void read_other_runs() {
    for (size_t i = 1; i < runs_.size(); ++i) read_run(i);
    others_read_ = true;
  }
  // Whether one of the other folders holds the conversation.
  bool probe(std::string_view conversation) {
    if (probe_sql_.empty()) {
      std::string placeholders;
      for (size_t i = 1; i < folders_.size(); ++i) {
        if (i > 1) placeholders += ",";
        placeholders += fmt::format("?{}", i + 1);
      }
      probe_sql_ = fmt::format(
          "SELECT EXISTS (SELECT 1 FROM folder_conversations "
          "INDEXED BY idx_folder_conversations_markers WHERE conversation_id = ?1 "
          "AND +folder_id IN ({}))",
          placeholders);
    }
    auto q = c_.query(probe_sql_);
    q.bind(1, conversation);
    for (size_t i = 1; i < folders_.size(); ++i) q.bind(static_cast<int>(i + 1), folders_[i]);
    return q.step() && q.row().i64_at(0) != 0;
  }

  Conn& c_;
  const std::vector<std::string>& folders_;
  std::vector<KeyedRows<>> runs_;
  bool others_read_ = false;
  size_t misses_ = 0;
  std::string probe_sql_;
};

}  // namespace

std::vector<Conversation> list_conversations(Conn& c, const ConversationScope& scope,
                                             uint8_t filter) {
  // The scope's conversations are found in one pass over its folders'
  // figures, and the conversations in one pass over their table in rowid
  // order: testing each conversation against an index, and reading the rows
  // in the order of the recency index, each cost a probe per row, most of a
  // list of every conversation.
  settle_folder_figures(c);
  const auto clause = list_clause(c, scope, filter);
  const size_t expected = conversation_count(c);
  std::vector<Conversation> out;
  std::optional<ScopeMembers> members;
  if (!clause.scope_on_row) {
    members.emplace(c, clause.folders, expected);
    if (members->empty() && clause.by_own_mail.empty()) return out;
  }
  // What the order needs of each row, apart from the rows themselves: the
  // sort then reads a small array instead of records spread over the heap.
  struct Key {
    int64_t last_message_at;
    uint32_t index;
    bool pinned;
  };
  std::vector<Key> keys;
  out.reserve(expected);
  keys.reserve(expected);
  auto q = c.query(fmt::format("SELECT {} FROM conversations WHERE {} ORDER BY rowid",
                               kConversationColumns, clause.where));
  while (q.step()) {
    const auto row = q.row();
    const auto id = row.text_view_at(0);
    if (members && !members->contains(id) && !clause.shown_by_own_mail(id)) continue;
    auto& v = out.emplace_back();
    read_conversation_at(row, id, v);
    keys.push_back({v.last_message_at, static_cast<uint32_t>(keys.size()), v.pinned});
  }
  // Pinned first, then newest first; rows equal in both keys stay in
  // insertion (rowid) order.
  std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
    if (x.pinned != y.pinned) return x.pinned;
    if (x.last_message_at != y.last_message_at) return x.last_message_at > y.last_message_at;
    return x.index < y.index;
  });
  // Applied in place, cycle by cycle: out[j] takes the row that stood at
  // keys[j].index; a placed slot's key holds its own index.
  for (uint32_t i = 0; i < keys.size(); ++i) {
    if (keys[i].index == i) continue;
    auto held = std::move(out[i]);
    uint32_t j = i;
    while (keys[j].index != i) {
      const uint32_t k = keys[j].index;
      out[j] = std::move(out[k]);
      keys[j].index = j;
      j = k;
    }
    out[j] = std::move(held);
    keys[j].index = j;
  }
  return out;
}

void for_each_conversation_entry(Conn& c, const ConversationScope& scope, uint8_t filter,
                                 const std::function<void(const ConversationListRow&)>& fn) {
  const bool folder = scope.kind == ConversationScope::Kind::Folder;
  settle_folder_figures(c);
  // A folder's list is its conversations with a message there: those its
  // figures are read for. They are read first and stand in for the test of
  // each row, a probe of the folder's index per conversation.
  //
  // The list of every account tests its scope on the row. An account's
  // list finds its scope in the folders' figures: in one pass for a list of
  // (nearly) every conversation, by a probe per row for a filtered one,
  // often a small part. The markers of both are the row's own columns.
  const auto clause = list_clause(c, scope, filter);
  const bool whole = filter == static_cast<uint8_t>(ConversationFilter::All);
  const bool probed = !folder && !clause.scope_on_row && !whole;
  const size_t expected = conversation_count(c);
  // The folder's figures as the triggers keep them, in conversation order.
  KeyedRows<Figures> stats;
  std::optional<ScopeMembers> members;
  if (folder) {
    if (clause.folders.empty()) return;  // not a folder of the account
    stats.reserve(expected, expected * 160);
    size_t n = 0;
    for_each_folder_figure(c, scope.folder_id, [&](const FolderFigure& f) {
      stats.add(f.conversation_id, f.snippet.value_or(std::string_view()),
                Figures{f.last_message_at, f.unread_count, f.has_flagged, f.has_attachments,
                        f.snippet.has_value()});
      ++n;
    });
    stats.finish();
    if (n == 0) return;
  } else if (!clause.scope_on_row && whole) {
    members.emplace(c, clause.folders, expected);
    if (members->empty() && clause.by_own_mail.empty()) return;
  }
  // One pass over the table in rowid order: the recency index would cost a
  // table look-up per row in an order unrelated to the pages, and sorting
  // the rows afterwards is cheaper. The row carries what it shows of its
  // identity and address, kept by the schema's triggers. A folder's
  // figures replace the markers, so that list does not read them.
  //
  // Whether a row of a filtered list is in the scope is probed in the
  // figures' conversation index: one of its few entries there is in a
  // folder of the list.
  //
  // A folder's list shows the snippet of the folder's newest message, so it
  // reads no snippet of the conversation's own: each would be copied and
  // checked for nothing.
  std::string placeholders;
  for (size_t i = 0; i < clause.folders.size(); ++i) {
    if (i) placeholders += ",";
    placeholders += fmt::format("?{}", i + 1);
  }
  const std::string scope_probe =
      !probed ? std::string("1")
              : fmt::format(
                    "EXISTS (SELECT 1 FROM folder_conversations s "
                    "INDEXED BY idx_folder_conversations_markers "
                    "WHERE s.conversation_id = conversations.id AND +s.folder_id IN ({}))",
                    placeholders);
  const std::string sql = fmt::format(
      "SELECT id, identity_id, last_message_at, unread_count, total_count, {}, pinned, muted, "
      "participants_extra, is_mailing_list, {}, identity_name, identity_avatar_color, "
      "identity_allow_remote_images, primary_address, {} FROM conversations WHERE {} "
      "ORDER BY rowid",
      folder ? "NULL" : "snippet", folder ? "0, 0" : "has_flagged, has_attachments", scope_probe,
      clause.where);
  auto q = c.query(sql);
  if (probed) {
    for (size_t i = 0; i < clause.folders.size(); ++i)
      q.bind(static_cast<int>(i + 1), clause.folders[i]);
  }
  ConversationListRow e;
  while (q.step()) {
    const auto& r = q.row();
    e.id = r.text_view_at(0);
    if (folder) {
      const auto* s = stats.find(e.id);
      if (!s) continue;
      auto& figures = e.folder_stats.emplace();
      figures.last_message_at = s->extra.last_message_at;
      figures.unread_count = s->extra.unread_count;
      figures.has_flagged = s->extra.has_flagged;
      figures.has_attachments = s->extra.has_attachments;
      if (s->extra.has_snippet) figures.snippet = stats.value_of(*s);
    } else if ((members ? !members->contains(e.id) : r.i64_at(16) == 0) &&
               !clause.shown_by_own_mail(e.id)) {
      continue;
    }
    e.identity_id = r.text_view_at(1);
    e.last_message_at = r.i64_at(2);
    e.unread_count = r.i64_at(3);
    e.total_count = r.i64_at(4);
    e.snippet = r.opt_text_view_at(5);
    e.pinned = r.i64_at(6) != 0;
    e.muted = r.i64_at(7) != 0;
    e.participants_extra = r.integer_at<int32_t>(8);
    e.is_mailing_list = r.i64_at(9) != 0;
    // A folder's list shows its figures' markers instead.
    e.flagged = r.i64_at(10) != 0;
    e.has_attachments = r.i64_at(11) != 0;
    e.identity_name = r.opt_text_view_at(12);
    e.avatar_color = r.integer_at<int32_t>(13);
    e.allow_remote_images = r.i64_at(14) != 0;
    e.primary_address = r.text_view_at(15);
    fn(e);
  }
}

std::vector<ConversationListEntry> list_conversation_entries(Conn& c,
                                                             const ConversationScope& scope,
                                                             uint8_t filter) {
  // Room for every conversation up front: growing the list step by step
  // copies it and touches fresh memory at each step. Room a filter leaves
  // unused is never touched.
  std::vector<ConversationListEntry> out;
  out.reserve(conversation_count(c));
  for_each_conversation_entry(c, scope, filter, [&out](const ConversationListRow& r) {
    ConversationListEntry e;
    auto& v = e.conversation;
    v.id = ConversationId(std::string(r.id));
    v.identity_id = IdentityId(std::string(r.identity_id));
    v.last_message_at = r.last_message_at;
    v.unread_count = r.unread_count;
    v.total_count = r.total_count;
    if (r.snippet) v.snippet = std::string(*r.snippet);
    v.pinned = r.pinned;
    v.muted = r.muted;
    v.participants_extra = r.participants_extra;
    v.is_mailing_list = r.is_mailing_list;
    if (r.identity_name) {
      e.identity_name = std::string(*r.identity_name);
      e.avatar_color = r.avatar_color;
      e.allow_remote_images = r.allow_remote_images;
    }
    e.primary_address = r.primary_address;
    e.flagged = r.flagged;
    e.has_attachments = r.has_attachments;
    if (const auto& s = r.folder_stats) {
      auto& figures = e.folder_stats.emplace();
      if (s->snippet) figures.snippet = std::string(*s->snippet);
      figures.last_message_at = s->last_message_at;
      figures.unread_count = s->unread_count;
      figures.has_flagged = s->has_flagged;
      figures.has_attachments = s->has_attachments;
    }
    out.push_back(std::move(e));
  });
  // Into the list's order, ties in insertion order as list_conversations
  // gives them. The order is found on indexes and then applied in place,
  // cycle by cycle: sorting the entries themselves would move each one many
  // times through a buffer as large as the list.
  std::vector<uint32_t> order(out.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&out](uint32_t a, uint32_t b) {
    const auto& x = out[a].conversation;
    const auto& y = out[b].conversation;
    if (x.pinned != y.pinned) return x.pinned;
    return x.last_message_at > y.last_message_at;
  });
  // out[j] takes the entry that stood at order[j]; a placed slot holds its
  // own index.
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    auto held = std::move(out[i]);
    uint32_t j = i;
    while (order[j] != i) {
      const uint32_t k = order[j];
      out[j] = std::move(out[k]);
      order[j] = j;
      j = k;
    }
    out[j] = std::move(held);
    order[j] = j;
  }
  return out;
}

void delete_conversation(Conn& c, const ConversationId& id) {
  c.execute("DELETE FROM conversations WHERE id = ?1", id);
}

void upsert_conversation(Conn& c, const Conversation& v) {
  // A new row takes its markers from the settled figures, which hold its id
  // only if a conversation of that id was there before: the figures'
  // settling keeps them from then on. An existing row keeps its own.
  c.execute(
      "INSERT INTO conversations (id, identity_id, last_message_at, unread_count, total_count, "
      "snippet, "
      "pinned, muted, participants_extra, is_mailing_list, has_flagged, has_attachments) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "EXISTS (SELECT 1 FROM folder_conversations s WHERE s.conversation_id = ?1 "
      "AND s.flagged_count > 0), "
      "EXISTS (SELECT 1 FROM folder_conversations s WHERE s.conversation_id = ?1 "
      "AND s.attachment_count > 0)) "
      "ON CONFLICT(identity_id) DO UPDATE SET last_message_at = excluded.last_message_at, "
      "unread_count = excluded.unread_count, total_count = excluded.total_count, snippet = "
      "excluded.snippet, "
      "pinned = excluded.pinned, muted = excluded.muted, participants_extra = "
      "excluded.participants_extra, "
      "is_mailing_list = excluded.is_mailing_list",
      v.id, v.identity_id, v.last_message_at, v.unread_count, v.total_count, v.snippet, v.pinned,
      v.muted, v.participants_extra, v.is_mailing_list);
}

std::pair<bool, bool> conversation_markers(Conn& c, const ConversationId& id) {
  static const std::string sql = fmt::format(
      "SELECT EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = ?1 AND {}) AS flagged, "
      "EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = ?1 AND m.has_attachments = 1) AS "
      "attached",
      kFlagged);
  return c
      .query_one(
          sql,
          [](const Row& r) {
            return std::pair{r.boolean("flagged"), r.boolean("attached")};
          },
          id)
      .value_or(std::pair{false, false});
}

uint64_t apply_muted_addresses(Conn& c, const std::vector<std::string>& addresses) {
  if (addresses.empty()) {
    return static_cast<uint64_t>(c.execute("UPDATE conversations SET muted = 0 WHERE muted = 1"));
  }
  std::vector<std::string> prepared;
  prepared.reserve(addresses.size());
  for (const auto& a : addresses) {
    prepared.push_back(identity::lower_case(identity::trim_white_space(a)));
  }
  // Placeholders are numbered, so the one list serves both copies of the
  // CASE expression: the UPDATE writes only rows whose value changes.
  std::string placeholders;
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (i) placeholders += ",";
    placeholders += fmt::format("?{}", i + 1);
  }
  const std::string expr = fmt::format(
      "CASE WHEN identity_id IN (SELECT identity_id FROM identity_addresses "
      "WHERE LOWER(address_normalized) IN ({})) THEN 1 ELSE 0 END",
      placeholders);
  const std::string sql =
      fmt::format("UPDATE conversations SET muted = {0} WHERE muted != {0}", expr);
  // A list longer than SQLite's parameter limit fails to prepare and changes
  // nothing; the error is the caller's.
  auto q = c.query(sql);
  for (size_t i = 0; i < prepared.size(); ++i) q.bind(static_cast<int>(i + 1), prepared[i]);
  q.run();
  return static_cast<uint64_t>(c.changes());
}

bool is_conversation_muted(Conn& c, const ConversationId& id) {
  return c
      .query_one(
          "SELECT muted FROM conversations WHERE id = ?1",
          [](const Row& r) { return r.i64_at(0) != 0; }, id)
      .value_or(false);
}

std::optional<bool> conversation_mute_of_address(Conn& c, std::string_view address) {
  // Matched as apply_muted_addresses matches: trimmed, lower-cased.
  const auto key = identity::lower_case(identity::trim_white_space(address));
  const auto muted =
      c.query_one(
           "SELECT MAX(c.muted) AS muted FROM conversations c JOIN identity_addresses a "
           "ON a.identity_id = c.identity_id WHERE LOWER(a.address_normalized) = ?1",
           [](const Row& r) { return r.opt_i64("muted"); }, key)
          .value_or(std::nullopt);
  if (!muted) return std::nullopt;
  return *muted != 0;
}

std::vector<std::string> muted_identity_addresses(Conn& c) {
  auto rows = c.query_all(
      "SELECT (SELECT a.address_normalized FROM identity_addresses a WHERE a.identity_id = "
      "c.identity_id "
      "ORDER BY a.rowid LIMIT 1) FROM conversations c WHERE c.muted = 1",
      [](const Row& r) { return r.opt_text_at(0); });
  std::vector<std::string> out;
  for (auto& a : rows) {
    if (a) out.push_back(std::move(*a));
  }
  return out;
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
  // The triggers on messages keep these figures as each message comes, goes
  // or changes: one row per conversation, where the messages themselves are
  // half a million rows in a large folder, and each newest one's snippet a
  // row read across the whole table.
  std::unordered_map<ConversationId, ConversationFolderStats> out;
  for_each_folder_figure(c, folder, [&out](const FolderFigure& f) {
    ConversationFolderStats s;
    s.last_message_at = f.last_message_at;
    s.unread_count = f.unread_count;
    s.has_flagged = f.has_flagged;
    s.has_attachments = f.has_attachments;
    if (f.snippet) s.snippet.emplace(*f.snippet);
    out.emplace(ConversationId(std::string(f.conversation_id)), std::move(s));
  });
  return out;
}

std::optional<Conversation> conversation_for_identity(Conn& c, const IdentityId& identity) {
  return c.query_one("SELECT * FROM conversations WHERE identity_id = ?1", row_to_conversation,
                     identity);
}

std::optional<ConversationId> conversation_id_for_identity(Conn& c, const IdentityId& identity) {
  return c.query_one(
      "SELECT id FROM conversations WHERE identity_id = ?1",
      [](const Row& r) { return ConversationId(r.text_at(0)); }, identity);
}

std::vector<ConversationId> list_all_conversation_ids(Conn& c) {
  return c.query_all("SELECT id FROM conversations",
                     [](const Row& r) { return ConversationId(r.text_at(0)); });
}

uint64_t delete_orphan_conversations(Conn& c) {
  // One index probe per conversation: collecting the distinct ids of every
  // message first would walk the whole index, a million entries on a large
  // store, at every start.
  return static_cast<uint64_t>(
      c.execute("DELETE FROM conversations WHERE NOT EXISTS (SELECT 1 FROM messages m "
                "WHERE m.conversation_id = conversations.id)"));
}

int64_t conversation_visible_unread_count(Conn& c, const ConversationId& id) {
  static const std::string sql = fmt::format(
      "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.conversation_id = ?1 AND f.special_use NOT IN {} AND {}",
      kHidden, kUnread);
  return c
      .query_one(
          sql, [](const Row& r) { return r.i64_at(0); }, id)
      .value_or(0);
}

int64_t conversation_message_count(Conn& c, const ConversationId& id) {
  return c
      .query_one(
          "SELECT COUNT(*) FROM messages WHERE conversation_id = ?1",
          [](const Row& r) { return r.i64_at(0); }, id)
      .value_or(0);
}

std::optional<LatestMessage> latest_conversation_message(Conn& c, const ConversationId& id) {
  auto map = [](const Row& r) {
    LatestMessage m;
    m.date = r.opt_i64("date");
    m.internaldate = r.opt_i64("internaldate");
    m.snippet = r.opt_text("snippet");
    m.from = parse_addresses(r.text("from_json"));
    m.to = parse_addresses(r.text("to_json"));
    m.cc = parse_addresses(r.text("cc_json"));
    return m;
  };
  // Newest first along the (conversation, date, seq) index, stopping at the
  // first message outside junk and trash; only when there is none, the
  // newest of all.
  auto visible = c.query_one(
      "SELECT m.date, m.internaldate, m.snippet, m.from_json, m.to_json, m.cc_json FROM messages m "
      "WHERE m.conversation_id = ?1 AND m.folder_id NOT IN "
      "(SELECT f.id FROM folders f WHERE f.special_use IN ('junk','trash')) "
      "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC LIMIT 1",
      map, id);
  if (visible) return visible;
  return c.query_one(
      "SELECT m.date, m.internaldate, m.snippet, m.from_json, m.to_json, m.cc_json FROM messages m "
      "WHERE m.conversation_id = ?1 ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC "
      "LIMIT 1",
      map, id);
}

void update_conversation_aggregates(Conn& c, const ConversationId& id,
                                    const ConversationAggregates& a) {
  c.execute(
      "UPDATE conversations SET last_message_at = ?2, unread_count = ?3, total_count = ?4, snippet "
      "= ?5, "
      "participants_extra = ?6 WHERE id = ?1",
      id, a.last_message_at, a.unread_count, a.total_count, a.snippet, a.participants_extra);
}

std::vector<ConversationRecount> recount_conversations(Conn& c,
                                                       const std::vector<ConversationId>& ids) {
  if (ids.empty()) return {};
  // Per conversation the same look-ups as conversation_message_count,
  // conversation_visible_unread_count and latest_conversation_message, in
  // one statement: thousands of conversations cost one preparation and one
  // walk instead of four statements each.
  static const std::string sql = fmt::format(
      "SELECT c.*, r.total AS recount_total, r.unread AS recount_unread, "
      "m.seq IS NOT NULL AS recount_has_latest, m.date AS latest_date, "
      "m.internaldate AS latest_internaldate, m.snippet AS latest_snippet, "
      "m.from_json AS latest_from, m.to_json AS latest_to, m.cc_json AS latest_cc, "
      "m.seq AS latest_seq, {2} AS latest_order, {3} AS latest_visible "
      "FROM (SELECT c.rowid AS conversation_row, "
      "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS total, "
      "(SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.conversation_id = c.id AND f.special_use NOT IN {0} AND {1}) AS unread, "
      "COALESCE((SELECT m.seq FROM messages m WHERE m.conversation_id = c.id AND m.folder_id NOT "
      "IN "
      "(SELECT f.id FROM folders f WHERE f.special_use IN ('junk','trash')) "
      "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC LIMIT 1), "
      "(SELECT m.seq FROM messages m WHERE m.conversation_id = c.id "
      "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC LIMIT 1)) AS latest "
      "FROM json_each(?1) j JOIN conversations c ON c.id = j.value) r "
      "JOIN conversations c ON c.rowid = r.conversation_row "
      "LEFT JOIN messages m ON m.seq = r.latest",
      kHidden, kUnread, kIntegerOrder, kVisible);
  return c.query_all(
      sql,
      [](const Row& r) {
        ConversationRecount out;
        out.stored = row_to_conversation(r);
        out.total_count = r.i64("recount_total");
        out.unread_count = r.i64("recount_unread");
        if (r.boolean("recount_has_latest")) {
          LatestMessage m;
          m.date = r.opt_i64("latest_date");
          m.internaldate = r.opt_i64("latest_internaldate");
          m.snippet = r.opt_text("latest_snippet");
          m.from = parse_addresses(r.text("latest_from"));
          m.to = parse_addresses(r.text("latest_to"));
          m.cc = parse_addresses(r.text("latest_cc"));
          out.latest = std::move(m);
          out.latest_seq = r.i64("latest_seq");
          out.latest_order = r.opt_i64("latest_order");
          out.latest_visible = r.opt_i64("latest_visible").value_or(0) != 0;
        }
        return out;
      },
      json_ids(ids));
}

std::vector<CountedRow> counted_rows_after(Conn& c, int64_t seq) {
  // Each test as the recount makes it, so that a row counts here exactly
  // as it counts there. A row with a column of an unexpected type is read
  // without an order, which sends its conversation to the recount.
  static const std::string sql = fmt::format(
      "SELECT m.seq, m.conversation_id, "
      "iif(typeof(m.date) IN ('integer', 'null') AND typeof(m.internaldate) IN ('integer', 'null') "
      "AND typeof(m.snippet) IN ('text', 'null') AND typeof(m.from_json) = 'text' "
      "AND typeof(m.to_json) = 'text' AND typeof(m.cc_json) = 'text', {0}, NULL), {1}, "
      "EXISTS (SELECT 1 FROM folders f WHERE f.id = m.folder_id AND f.special_use NOT IN {2}) "
      "AND {3}, iif(typeof(m.date) = 'integer', m.date, NULL), "
      "iif(typeof(m.internaldate) = 'integer', m.internaldate, NULL), "
      "iif(typeof(m.snippet) = 'text', m.snippet, NULL), "
      "iif(typeof(m.from_json) = 'text', m.from_json, ''), "
      "iif(typeof(m.to_json) = 'text', m.to_json, ''), "
      "iif(typeof(m.cc_json) = 'text', m.cc_json, '') "
      "FROM messages m WHERE m.seq > ?1 ORDER BY m.seq",
      kIntegerOrder, kVisible, kHidden, kUnread);
  return c.query_all(
      sql,
      [](const Row& r) {
        CountedRow out;
        out.seq = r.i64_at(0);
        if (auto id = r.opt_text_view_at(1)) out.conversation_id = ConversationId(std::string(*id));
        out.order = r.opt_i64_at(2);
        out.visible = r.opt_i64_at(3).value_or(0) != 0;
        out.counts_unread = r.opt_i64_at(4).value_or(0) != 0;
        out.date = r.opt_i64_at(5);
        out.internaldate = r.opt_i64_at(6);
        out.snippet = r.opt_text_at(7);
        out.from_json = r.text_at(8);
        out.to_json = r.text_at(9);
        out.cc_json = r.text_at(10);
        return out;
      },
      seq);
}

std::unordered_map<std::string, std::vector<std::string>> identity_addresses_of_conversations(
    Conn& c, const std::vector<ConversationId>& ids) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  if (ids.empty()) return out;
  auto q = c.query(
      "SELECT a.identity_id, a.address_normalized FROM identity_addresses a "
      "WHERE a.identity_id IN (SELECT c.identity_id FROM conversations c "
      "WHERE c.id IN (SELECT value FROM json_each(?1)))");
  q.bind(1, json_ids(ids));
  while (q.step()) {
    const auto row = q.row();
    out[std::string(row.text_view_at(0))].emplace_back(row.text_view_at(1));
  }
  return out;
}

void delete_conversations(Conn& c, const std::vector<ConversationId>& ids) {
  if (ids.empty()) return;
  c.execute("DELETE FROM conversations WHERE id IN (SELECT value FROM json_each(?1))",
            json_ids(ids));
}

namespace {

// The columns read_thread_table reads, in its order: the conversation
// first, and the order key only when it is an integer.
#define OSTRAKON_THREAD_COLUMNS                                                     \
  "SELECT m.conversation_id, m.id, m.message_id_header, m.in_reply_to, m.subject, " \
  "m.references_json, m.thread_id, m.seq, "                                         \
  "iif(typeof(COALESCE(m.date, m.internaldate, 0)) = 'integer', COALESCE(m.date, "  \
  "m.internaldate, 0), NULL) AS thread_order "

ThreadTable read_thread_table(Query& q, bool with_conversation) {
  ThreadTable table;
  std::vector<std::string_view> refs;
  while (q.step()) {
    const auto row = q.row();
    ThreadTable::Entry e;
    if (with_conversation) e.conversation_id = table.keep(row.opt_text_view_at(0));
    e.id = table.keep(row.text_view_at(1));
    e.message_id_header = table.keep(row.opt_text_view_at(2));
    e.in_reply_to = table.keep(row.opt_text_view_at(3));
    e.subject = table.keep(row.opt_text_view_at(4));
    e.thread_id = table.keep(row.opt_text_view_at(6));
    e.seq = row.i64_at(7);
    const auto order = row.opt_i64_at(8);
    e.order = order.value_or(0);
    e.order_known = order.has_value();
    e.refs_begin = table.references.size();
    const auto json = row.text_view_at(5);
    refs.clear();
    if (split_plain_references(json, refs)) {
      for (auto r : refs) table.references.push_back(table.keep(r));
    } else {
      for (const auto& r : parse_strings(json)) table.references.push_back(table.keep(r));
    }
    e.refs_end = table.references.size();
    table.rows.push_back(e);
  }
  return table;
}

}  // namespace

ThreadTable conversation_thread_table(Conn& c, const ConversationId& id) {
  static const std::string sql = fmt::format(
      OSTRAKON_THREAD_COLUMNS "FROM messages m WHERE m.conversation_id = ?1 ORDER BY {}",
      kOldestFirst);
  auto q = c.query(sql);
  q.bind(1, id);
  return read_thread_table(q, false);
}

ThreadTable thread_table_of_rows(Conn& c, const std::vector<MessageId>& ids) {
  if (ids.empty()) return {};
  auto q = c.query(OSTRAKON_THREAD_COLUMNS
                   "FROM messages m WHERE m.id IN (SELECT value FROM json_each(?1)) "
                   "ORDER BY m.seq");
  q.bind(1, json_ids(ids));
  return read_thread_table(q, true);
}

#undef OSTRAKON_THREAD_COLUMNS

void set_message_thread_id(Conn& c, const MessageId& message, const std::string& thread_id) {
  c.execute("UPDATE messages SET thread_id = ?2 WHERE id = ?1 AND thread_id IS NOT ?2", message,
            thread_id);
}

std::optional<UidRow> find_row_by_uid(Conn& c, const AccountId& account, const FolderId& folder,
                                      uint32_t uid) {
  return c.query_one(
      "SELECT id, message_id_header, conversation_id FROM messages WHERE account_id = ?1 "
      "AND folder_id = ?2 AND uid = ?3",
      [](const Row& r) {
        return UidRow{MessageId(r.text_at(0)), r.opt_text("message_id_header"),
                      r.opt_id<ConversationId>("conversation_id")};
      },
      account, folder, uid);
}

bool has_stored_body(Conn& c, const MessageId& id) {
  return c
      .query_one(
          "SELECT 1 FROM message_bodies WHERE message_id = ?1",
          [](const Row& r) { return r.i64_at(0); }, id)
      .has_value();
}

HeldKeys held_keys(Conn& c, const AccountId& account, const FolderId& folder,
                   const std::vector<uint32_t>& uids, const std::vector<std::string>& message_ids,
                   const std::vector<MessageId>& ids) {
  std::string uid_list = "[";
  for (const auto uid : uids) {
    if (uid_list.size() > 1) uid_list += ',';
    uid_list += std::to_string(uid);
  }
  uid_list += ']';
  HeldKeys held;
  // The Message-ID test goes by its own index: left to itself the planner
  // walks the folder's whole range of the (account, folder, uid) key for
  // each one.
  auto q = c.query(
      "SELECT 0, j.key FROM json_each(?3) j WHERE EXISTS (SELECT 1 FROM messages m "
      "WHERE m.account_id = ?1 AND m.folder_id = ?2 AND m.uid = j.value) "
      "UNION ALL SELECT 1, j.key FROM json_each(?4) j WHERE EXISTS (SELECT 1 FROM messages m "
      "WHERE m.message_id_header = j.value AND +m.account_id = ?1 AND +m.folder_id = ?2) "
      "UNION ALL SELECT 2, j.key FROM json_each(?5) j WHERE EXISTS (SELECT 1 FROM messages m "
      "WHERE m.id = j.value)");
  q.bind_all(account, folder, uid_list, json_vec(message_ids), json_ids(ids));
  while (q.step()) {
    const auto row = q.row();
    const auto kind = row.i64_at(0);
    auto& to = kind == 0 ? held.uids : kind == 1 ? held.message_ids : held.ids;
    to.push_back(static_cast<size_t>(row.i64_at(1)));
  }
  return held;
}

std::optional<ReusableRow> find_reusable_message(Conn& c, const AccountId& account,
                                                 const FolderId& folder,
                                                 const std::string& message_id_header,
                                                 std::optional<uint32_t> uid) {
  return c.query_one(
      "SELECT id, conversation_id FROM messages WHERE account_id = ?1 AND folder_id = ?2 "
      "AND message_id_header = ?3 AND (uid IS NULL OR uid = ?4) ORDER BY uid IS NULL, seq LIMIT 1",
      [](const Row& r) {
        return ReusableRow{MessageId(r.text_at(0)), r.opt_id<ConversationId>("conversation_id")};
      },
      account, folder, message_id_header, uid);
}

// ---- Store ----

int64_t Store::total_unread() {
  auto held = lock();
  return store::total_unread(*conn_);
}

std::optional<Conversation> Store::get_conversation(const ConversationId& id) {
  auto held = lock();
  return store::get_conversation(*conn_, id);
}

std::vector<Conversation> Store::list_conversations(const ConversationScope& scope,
                                                    uint8_t filter) {
  auto held = lock();
  return store::list_conversations(*conn_, scope, filter);
}

void Store::delete_conversation(const ConversationId& id) {
  auto held = lock();
  return store::delete_conversation(*conn_, id);
}

void Store::upsert_conversation(const Conversation& conversation) {
  auto held = lock();
  return store::upsert_conversation(*conn_, conversation);
}

std::pair<bool, bool> Store::conversation_markers(const ConversationId& id) {
  auto held = lock();
  return store::conversation_markers(*conn_, id);
}

uint64_t Store::apply_muted_addresses(const std::vector<std::string>& addresses) {
  auto held = lock();
  return store::apply_muted_addresses(*conn_, addresses);
}

bool Store::is_conversation_muted(const ConversationId& id) {
  auto held = lock();
  return store::is_conversation_muted(*conn_, id);
}

std::optional<bool> Store::conversation_mute_of_address(std::string_view address) {
  auto held = lock();
  return store::conversation_mute_of_address(*conn_, address);
}

std::vector<std::string> Store::muted_identity_addresses() {
  auto held = lock();
  return store::muted_identity_addresses(*conn_);
}

std::optional<ConversationFolderStats> Store::conversation_folder_stats(const ConversationId& id,
                                                                        const FolderId& folder_id) {
  auto held = lock();
  return store::conversation_folder_stats(*conn_, id, folder_id);
}

std::optional<Conversation> Store::conversation_for_identity(const IdentityId& identity_id) {
  auto held = lock();
  return store::conversation_for_identity(*conn_, identity_id);
}

std::vector<ConversationId> Store::list_all_conversation_ids() {
  auto held = lock();
  return store::list_all_conversation_ids(*conn_);
}

uint64_t Store::delete_orphan_conversations() {
  auto held = lock();
  return store::delete_orphan_conversations(*conn_);
}

int64_t Store::conversation_visible_unread_count(const ConversationId& id) {
  auto held = lock();
  return store::conversation_visible_unread_count(*conn_, id);
}

}  // namespace ostrakon::store
