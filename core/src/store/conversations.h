// The conversations table: one list entry per correspondent, listed by scope
// and filter, with markers, per-folder statistics, mutes and unread totals.
// These work on an already-locked connection; Store's methods wrap them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// Which conversations a list shows.
struct ConversationScope {
  enum class Kind : uint8_t { All, Account, Folder };
  Kind kind = Kind::All;
  AccountId account_id;
  FolderId folder_id;

  static ConversationScope all() { return {}; }
  static ConversationScope account(AccountId account) {
    return {Kind::Account, std::move(account), {}};
  }
  static ConversationScope folder(AccountId account, FolderId folder) {
    return {Kind::Folder, std::move(account), std::move(folder)};
  }
};

// List filter codes as the command layer passes them; any other code lists
// as All.
enum class ConversationFilter : uint8_t { All = 0, Unread = 1, Pinned = 2, Muted = 3, Flagged = 4 };

struct ConversationFolderStats {
  std::optional<std::string> snippet;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;

  friend bool operator==(const ConversationFolderStats&, const ConversationFolderStats&) = default;
};

// The columns a recompute writes; pinned, muted and the rest are left alone.
struct ConversationAggregates {
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  int64_t total_count = 0;
  std::optional<std::string> snippet;
  int32_t participants_extra = 0;
};

// What the aggregates take from a conversation's latest message.
struct LatestMessage {
  std::optional<int64_t> date;
  std::optional<int64_t> internaldate;
  std::optional<std::string> snippet;
  std::vector<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
};

// What threading reads of each message of a conversation, oldest first,
// packed: every text lies in one buffer, so re-threading a conversation of
// tens of thousands of messages makes a handful of allocations rather than
// several per message.
struct ThreadTable {
  // A text of `text`; `present` is false for a NULL column.
  struct Text {
    size_t offset = 0;
    size_t size = 0;
    bool present = false;
  };
  struct Entry {
    Text id;
    Text message_id_header;
    Text in_reply_to;
    Text subject;
    Text thread_id;
    // The row's conversation; only thread_table_of_rows fills it.
    Text conversation_id;
    // The row's place in its conversation's order: COALESCE(date,
    // internaldate, 0), then seq. `order_known` is false when that value
    // is not an integer, which no comparison here can place as SQLite does.
    int64_t order = 0;
    bool order_known = true;
    int64_t seq = 0;
    // The entry's references are references[refs_begin, refs_end).
    size_t refs_begin = 0;
    size_t refs_end = 0;
  };
  std::string text;
  std::vector<Text> references;
  std::vector<Entry> rows;

  std::string_view view(const Text& t) const { return {text.data() + t.offset, t.size}; }
  std::optional<std::string_view> opt_view(const Text& t) const {
    if (!t.present) return std::nullopt;
    return view(t);
  }
  // Appends the text to the buffer (absent stays absent).
  Text keep(std::optional<std::string_view> v) {
    Text t;
    if (!v) return t;
    t.offset = text.size();
    t.size = v->size();
    t.present = true;
    text.append(*v);
    return t;
  }
};

Conversation row_to_conversation(const Row& row);

int64_t total_unread(Conn& c);
std::optional<Conversation> get_conversation(Conn& c, const ConversationId& id);
std::vector<Conversation> list_conversations(Conn& c, const ConversationScope& scope,
                                             uint8_t filter);
void delete_conversation(Conn& c, const ConversationId& id);
void upsert_conversation(Conn& c, const Conversation& conv);
std::pair<bool, bool> conversation_markers(Conn& c, const ConversationId& id);
uint64_t apply_muted_addresses(Conn& c, const std::vector<std::string>& addresses);
bool is_conversation_muted(Conn& c, const ConversationId& id);
std::vector<std::string> muted_identity_addresses(Conn& c);
// None when no conversation's identity holds the address, else whether one
// of those conversations is muted.
std::optional<bool> conversation_mute_of_address(Conn& c, std::string_view address);
std::optional<ConversationFolderStats> conversation_folder_stats(Conn& c, const ConversationId& id,
                                                                 const FolderId& folder);
std::optional<Conversation> conversation_for_identity(Conn& c, const IdentityId& identity);
// Only the id of that conversation: what filing a message needs of it.
std::optional<ConversationId> conversation_id_for_identity(Conn& c, const IdentityId& identity);
std::vector<ConversationId> list_all_conversation_ids(Conn& c);
uint64_t delete_orphan_conversations(Conn& c);
int64_t conversation_visible_unread_count(Conn& c, const ConversationId& id);

// A conversation of a list with what its row shows of its identity and
// messages: the identity's name, colour and permission (no name: no
// identity row), its most recently seen address (list_addresses' first,
// empty when it has none) and the conversation's flagged and attachment
// markers (false in a folder's list, whose figures replace them, as the
// folder's snippet replaces the conversation's: none there).
struct ConversationListEntry {
  Conversation conversation;
  std::optional<std::string> identity_name;
  int32_t avatar_color = 0;
  bool allow_remote_images = false;
  std::string primary_address;
  bool flagged = false;
  bool has_attachments = false;
  // In a folder's list, the conversation's figures there.
  std::optional<ConversationFolderStats> folder_stats;
};
// A conversation's figures in one folder as a list reads them, its snippet
// a view like the row's texts. Declared outside the row: a nested class
// with default member initialisers is not default-constructible inside
// its enclosing class for every compiler (clang refuses optional::emplace).
struct ConversationFolderFiguresView {
  std::optional<std::string_view> snippet;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;
};
// One entry as the statement reads it: the texts are views into the
// current row and last until the callback returns.
struct ConversationListRow {
  std::string_view id;
  std::string_view identity_id;
  // None in a folder's list, which shows the folder's snippet instead.
  std::optional<std::string_view> snippet;
  std::optional<std::string_view> identity_name;  // no identity row: none
  std::string_view primary_address;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  int64_t total_count = 0;
  int32_t avatar_color = 0;
  int32_t participants_extra = 0;
  bool pinned = false;
  bool muted = false;
  bool is_mailing_list = false;
  bool allow_remote_images = false;
  bool flagged = false;
  bool has_attachments = false;
  // In a folder's list, the conversation's figures there.
  std::optional<ConversationFolderFiguresView> folder_stats;
};
// How many conversation rows the store holds.
size_t conversation_count(Conn& c);
// The entries of a scope and filter in table order (not the list's order),
// each handed to `fn` as it is read, for lists written out without a copy
// of every row. The first store error (or one `fn` throws) ends the walk.
void for_each_conversation_entry(Conn& c, const ConversationScope& scope, uint8_t filter,
                                 const std::function<void(const ConversationListRow&)>& fn);
// list_conversations with each row's entry, in one statement and the same
// order: a list of tens of thousands of rows would otherwise cost several
// reads per row.
std::vector<ConversationListEntry> list_conversation_entries(Conn& c,
                                                             const ConversationScope& scope,
                                                             uint8_t filter);
// Folds the changes written to messages since the last call into the
// folders' figures (folder_conversations), one row per touched folder and
// conversation. Runs in the transaction that made the changes, just before
// it commits, and before any read of the figures; outside a transaction it
// opens one. Cheap when nothing is pending.
void settle_folder_figures(Conn& c);
// The same inside an open transaction (or savepoint) the caller commits.
void settle_folder_figures_in_transaction(Conn& c);
// conversation_folder_stats of every conversation with a message in the folder.
std::unordered_map<ConversationId, ConversationFolderStats> folder_stats_of(Conn& c,
                                                                            const FolderId& folder);

// For ingest and the aggregates: narrow reads and column-wise writes, so a
// recompute never writes back columns another thread may have changed.
int64_t conversation_message_count(Conn& c, const ConversationId& id);
// The latest message outside junk and trash, else the latest of all, in the
// conversation's order (date, else internal date, else 0; then insertion).
std::optional<LatestMessage> latest_conversation_message(Conn& c, const ConversationId& id);
void update_conversation_aggregates(Conn& c, const ConversationId& id,
                                    const ConversationAggregates& a);

// What a recompute reads of one conversation: the stored row, its message
// count, its visible unread count and its latest message (as
// latest_conversation_message picks it; none when no message is left).
struct ConversationRecount {
  Conversation stored;
  int64_t total_count = 0;
  int64_t unread_count = 0;
  std::optional<LatestMessage> latest;
  // Where the latest message stands: its seq, its place in the
  // conversation's order (none when that value is not an integer) and
  // whether it lies outside junk and trash.
  int64_t latest_seq = 0;
  std::optional<int64_t> latest_order;
  bool latest_visible = false;
};
// The same reads for many conversations in one statement, with the
// same indexes per conversation; ids without a row are left out, the order
// is not defined.
std::vector<ConversationRecount> recount_conversations(Conn& c,
                                                       const std::vector<ConversationId>& ids);
// The canonical addresses of the identities of the given conversations,
// keyed by identity id.
std::unordered_map<std::string, std::vector<std::string>> identity_addresses_of_conversations(
    Conn& c, const std::vector<ConversationId>& ids);
void delete_conversations(Conn& c, const std::vector<ConversationId>& ids);
// A message row as the aggregates of its conversation count it: what
// recount_conversations reads of each row, without the conversation's
// other rows.
struct CountedRow {
  int64_t seq = 0;
  std::optional<ConversationId> conversation_id;
  // COALESCE(date, internaldate, 0); none when that value is not an integer.
  std::optional<int64_t> order;
  // Outside junk and trash: a candidate for the visible latest message.
  bool visible = false;
  // Counted by the visible unread count.
  bool counts_unread = false;
  std::optional<int64_t> date;
  std::optional<int64_t> internaldate;
  std::optional<std::string> snippet;
  // The address lists as stored (JSON), read only for a row that becomes
  // its conversation's latest.
  std::string from_json;
  std::string to_json;
  std::string cc_json;
};
// The rows above `seq` (those a batch added), in seq order.
std::vector<CountedRow> counted_rows_after(Conn& c, int64_t seq);
ThreadTable conversation_thread_table(Conn& c, const ConversationId& id);
// The same reads for the given messages, in seq order, each entry with its
// conversation (absent: none); ids without a row are left out.
ThreadTable thread_table_of_rows(Conn& c, const std::vector<MessageId>& ids);
// Writes a message's thread id when it differs from the stored one.
void set_message_thread_id(Conn& c, const MessageId& message, const std::string& thread_id);

// A stored row that an incoming message with this Message-ID and UID takes
// over: the same UID first, else a row without a UID yet (a local Sent copy
// or draft). A row holding another UID is another server message.
struct ReusableRow {
  MessageId id;
  std::optional<ConversationId> conversation_id;
};
// The row a folder holds under `uid`, with its Message-ID.
struct UidRow {
  MessageId id;
  std::optional<std::string> message_id_header;
  std::optional<ConversationId> conversation_id;
};
std::optional<UidRow> find_row_by_uid(Conn& c, const AccountId& account, const FolderId& folder,
                                      uint32_t uid);
// Whether a body is stored for the message.
bool has_stored_body(Conn& c, const MessageId& id);
// Of the given UIDs and Message-IDs, the positions of those under which the
// folder holds a row, and of the given ids those a row of any folder has: a
// batch asks once instead of once per message.
struct HeldKeys {
  std::vector<size_t> uids;
  std::vector<size_t> message_ids;
  std::vector<size_t> ids;
};
HeldKeys held_keys(Conn& c, const AccountId& account, const FolderId& folder,
                   const std::vector<uint32_t>& uids, const std::vector<std::string>& message_ids,
                   const std::vector<MessageId>& ids);
std::optional<ReusableRow> find_reusable_message(Conn& c, const AccountId& account,
                                                 const FolderId& folder,
                                                 const std::string& message_id_header,
                                                 std::optional<uint32_t> uid);

}  // namespace ostrakon::store
