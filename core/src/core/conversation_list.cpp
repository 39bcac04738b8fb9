/*
 * Turns stored conversations into list rows, either one enriched view model at a time or a whole
 * scope written straight to JSON. For a list, the store calls back once per entry; each callback
 * appends that row's object to one shared buffer and records where it lies, together with a small
 * sort key. Only the keys are sorted, after the store call has ended, and the result is kept as a
 * list of positions. The JSON methods then walk those positions and copy the matching slices, so
 * no row is serialised twice.
 */
#include "core/conversation_list.h"

#include <algorithm>

#include "viewmodel/list_json.h"

namespace ostrakon::core {

namespace {

void apply_identity(viewmodel::ConversationVm& row, const Identity& identity) {
  row.name = identity.canonical_name;
  row.avatar_color = identity.avatar_color;
  row.allow_remote_images = identity.allow_remote_images;
}

}  // namespace

viewmodel::ConversationVm enrich_conversation_vm(store::Store& store, const Conversation& c) {
  auto row = viewmodel::ConversationVm::from(c);
  if (auto identity = store.get_identity(c.identity_id)) apply_identity(row, *identity);
  auto addresses = store.list_addresses(c.identity_id);
  if (!addresses.empty()) row.primary_address = addresses.front().address_normalized;
  const auto [flagged, attached] = store.conversation_markers(c.id);
  row.flagged = flagged;
  row.has_attachments = attached;
  return row;
}

store::ConversationFilter conversation_filter(std::string_view text) {
  using F = store::ConversationFilter;
  if (text == "unread") return F::Unread;
  if (text == "pinned") return F::Pinned;
  if (text == "muted") return F::Muted;
  if (text == "flagged") return F::Flagged;
  return F::All;
}

store::ConversationScope conversation_scope(const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& folder_id) {
  if (!account_id) return store::ConversationScope::all();
  if (!folder_id) return store::ConversationScope::account(AccountId(*account_id));
  return store::ConversationScope::folder(AccountId(*account_id), FolderId(*folder_id));
}

namespace {

// Room for a row's JSON object: its keys, numbers and ids take about 330
// bytes and a snippet up to a few hundred more. Room a filter leaves unused
// is never touched, and a list that outgrows it is copied whole.
constexpr size_t kRowJsonGuess = 640;

}  // namespace

ConversationRows read_conversation_rows(store::Store& store, const store::ConversationScope& scope,
                                        store::ConversationFilter filter) {
  ConversationRows out;
  auto& rows = out.rows_;
  auto& json = out.json_;
  // What the order needs of each row: the sort then reads a small array
  // instead of rows spread over megabytes.
  struct Key {
    int64_t last_message_at;
    int64_t own_last_message_at;
    uint32_t index;
    bool pinned;
  };
  std::vector<Key> keys;
  store.with_conn([&](store::Conn& conn) {
    // The count takes neither scope nor filter, so a narrow list reserves as much as a full one:
    // 1,000 conversations reserve 640,000 bytes of JSON.
    const size_t count = store::conversation_count(conn);
    rows.reserve(count);
    keys.reserve(count);
    json.reserve(count * kRowJsonGuess);
    store::for_each_conversation_entry(
        conn, scope, static_cast<uint8_t>(filter), [&](const store::ConversationListRow& r) {
          viewmodel::ConversationRowRef row;
          row.id = r.id;
          row.identity_id = r.identity_id;
          // Without an identity name the colour and permission are left at their defaults too,
          // even if the entry carries values for them.
          if (r.identity_name) {
            row.name = *r.identity_name;
            row.avatar_color = r.avatar_color;
            row.allow_remote_images = r.allow_remote_images;
          }
          row.primary_address = r.primary_address;
          row.participants_extra = r.participants_extra;
          row.is_mailing_list = r.is_mailing_list;
          row.last_message_at = r.last_message_at;
          row.unread = r.unread_count;
          row.pinned = r.pinned;
          row.muted = r.muted;
          row.flagged = r.flagged;
          row.has_attachments = r.has_attachments;
          // Folder figures replace five values together, while pinned and muted stay the
          // conversation's own. A folder without a snippet shows an empty one and doesn't fall
          // back to the conversation's.
          if (const auto& s = r.folder_stats) {
            row.snippet = s->snippet.value_or(std::string_view());
            row.last_message_at = s->last_message_at;
            row.unread = s->unread_count;
            row.flagged = s->has_flagged;
            row.has_attachments = s->has_attachments;
          } else {
            row.snippet = r.snippet.value_or(std::string_view());
          }
          // The texts come through the store, which checks them.
          row.utf8_checked = true;
          // Taken before the append, so the growth of the buffer gives the row's size: with 700
          // bytes present and a 400-byte object, the row becomes {700, 400}.
          const size_t offset = json.size();
          viewmodel::append_json(json, row);
          // The first time may be the folder's by now, the second is still the conversation's. The
          // index is the size of rows before the push below, so the key has to be added first.
          keys.push_back({row.last_message_at, r.last_message_at,
                          static_cast<uint32_t>(rows.size()), row.pinned});
          rows.push_back({offset, json.size() - offset});
        });
  });
  // Pinned first, then the newest (the folder's figure in a folder), then
  // the conversation's own newest, then table order.
  std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
    // A pinned row at time 100 comes before an unpinned one at 900. Indexes are unique, so no two
    // keys compare equal and the unstable sort still gives one fixed order.
    if (x.pinned != y.pinned) return x.pinned;
    if (x.last_message_at != y.last_message_at) return x.last_message_at > y.last_message_at;
    if (x.own_last_message_at != y.own_last_message_at)
      return x.own_last_message_at > y.own_last_message_at;
    return x.index < y.index;
  });
  // Rows and JSON stay where they are. Unpinned rows with times 5, 9 and 7 give the order 1, 2, 0.
  out.order_.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) out.order_[i] = keys[i].index;
  return out;
}

namespace {

// The rows `order[from, to)` of `json` as a JSON array appended to `out`.
template <typename Rows>
void append_rows(std::string& out, const std::string& json, const Rows& rows,
                 const std::vector<uint32_t>& order, size_t from, size_t to) {
  out += '[';
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ',';
    // The row type is private to ConversationRows and can't be named here, hence the template
    // parameter.
    const auto& r = rows[order[i]];
    out.append(json, r.offset, r.size);
  }
  out += ']';
}

}  // namespace

std::string ConversationRows::json_text() const {
  std::string out;
  // Room for the objects, a comma per row and the two brackets, so appending doesn't reallocate.
  out.reserve(json_.size() + rows_.size() + 2);
  append_rows(out, json_, rows_, order_, 0, order_.size());
  return out;
}

std::string ConversationRows::range_json_text(size_t offset, size_t limit) const {
  // Both ends are clamped without adding offset to limit, which could overflow. With 10 rows,
  // offset 8 and limit 5, from is 8 and to is 8 + min(5, 2) = 10; offset 12 gives an empty range.
  const size_t from = std::min(offset, order_.size());
  const size_t to = from + std::min(limit, order_.size() - from);
  size_t bytes = 0;
  for (size_t i = from; i < to; ++i) bytes += rows_[order_[i]].size + 1;
  std::string out = "{\"total\":" + std::to_string(order_.size()) + ",\"rows\":";
  // The sum already counts a comma per row; the 3 covers the brackets and the closing brace.
  out.reserve(out.size() + bytes + 3);
  append_rows(out, json_, rows_, order_, from, to);
  out += '}';
  return out;
}

}  // namespace ostrakon::core
