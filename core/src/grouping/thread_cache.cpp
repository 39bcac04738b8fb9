#include "grouping/thread_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "grouping/thread.h"

namespace ostrakon::grouping {
namespace {

using Text = store::ThreadTable::Text;
using Entry = store::ThreadTable::Entry;

// The entry of another table (a batch's rows read back) with its texts
// copied into `to`.
Entry copy_into(store::ThreadTable& to, const store::ThreadTable& from, const Entry& e) {
  Entry out = e;
  out.conversation_id = {};
  out.id = to.keep(from.view(e.id));
  out.message_id_header = to.keep(from.opt_view(e.message_id_header));
  out.in_reply_to = to.keep(from.opt_view(e.in_reply_to));
  out.subject = to.keep(from.opt_view(e.subject));
  out.thread_id = to.keep(from.opt_view(e.thread_id));
  out.refs_begin = to.references.size();
  for (size_t r = e.refs_begin; r < e.refs_end; ++r) {
    to.references.push_back(to.keep(from.view(from.references[r])));
  }
  out.refs_end = to.references.size();
  return out;
}

Text form_of(store::ThreadTable& table, const Entry& e) {
  const auto subject = table.opt_view(e.subject);
  if (!subject) return {};
  return table.keep(normalize_subject(*subject));
}

bool orders_known(const KeptThreads& threads) {
  return std::all_of(threads.table.rows.begin(), threads.table.rows.end(),
                     [](const Entry& e) { return e.order_known; });
}

}  // namespace

KeptThreads read_threads(store::Conn& conn, const ConversationId& id) {
  KeptThreads threads;
  threads.table = store::conversation_thread_table(conn, id);
  auto& table = threads.table;
  // Messages of one thread mostly repeat a few subjects: each distinct text
  // is normalised once. The forms go to the end of the buffer only once
  // every subject is read, as appending may move the texts the keys view.
  std::unordered_map<std::string_view, size_t> seen;
  std::vector<std::string> distinct;
  std::vector<size_t> form_index(table.rows.size(), 0);
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const auto subject = table.opt_view(table.rows[i].subject);
    if (!subject) continue;
    auto [it, fresh] = seen.try_emplace(*subject, distinct.size());
    if (fresh) distinct.push_back(normalize_subject(*subject));
    form_index[i] = it->second;
  }
  std::vector<Text> kept_forms;
  kept_forms.reserve(distinct.size());
  for (const auto& form : distinct) kept_forms.push_back(table.keep(form));
  threads.forms.resize(table.rows.size());
  for (size_t i = 0; i < table.rows.size(); ++i) {
    if (table.rows[i].subject.present) threads.forms[i] = kept_forms[form_index[i]];
  }
  return threads;
}

void regroup(store::Conn& conn, KeptThreads& threads) {
  auto& table = threads.table;
  std::vector<std::string_view> references;
  references.reserve(table.references.size());
  for (const auto& r : table.references) references.push_back(table.view(r));
  std::vector<ThreadKey> keys;
  keys.reserve(table.rows.size());
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const auto& row = table.rows[i];
    keys.push_back({table.opt_view(row.message_id_header), table.opt_view(row.in_reply_to),
                    table.opt_view(threads.forms[i]),
                    std::span<const std::string_view>(references)
                        .subspan(row.refs_begin, row.refs_end - row.refs_begin)});
  }
  const auto roots = thread_roots_of_forms(keys);
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const Text root = table.rows[roots[i]].id;
    if (table.opt_view(table.rows[i].thread_id) != table.view(root)) {
      store::set_message_thread_id(conn, MessageId(std::string(table.view(table.rows[i].id))),
                                   std::string(table.view(root)));
      table.rows[i].thread_id = root;
    }
  }
}

ThreadCache::Stamp ThreadCache::current(store::Conn& conn) const {
  Stamp s;
  s.changes = sqlite3_total_changes64(conn.handle());
  s.data_version =
      conn.query_one("PRAGMA data_version", [](const store::Row& r) { return r.i64_at(0); })
          .value_or(0);
  return s;
}

void ThreadCache::begin(store::Conn& conn) {
  const auto now = current(conn);
  if (!stamp_ || now.changes != stamp_->changes || now.data_version != stamp_->data_version) {
    clear();
  }
  // Until this batch has committed, nothing kept may be trusted by another.
  stamp_.reset();
  seq_before_ = conn.query_one("SELECT COALESCE(MAX(seq), 0) FROM messages",
                               [](const store::Row& r) { return r.i64_at(0); })
                    .value_or(0);
}

void ThreadCache::stamp(store::Conn& conn) { stamp_ = current(conn); }

void ThreadCache::clear() {
  kept_.clear();
  rows_ = 0;
  aggregates_.clear();
}

void ThreadCache::forget(const ConversationId& id) {
  if (auto it = kept_.find(id); it != kept_.end()) {
    rows_ -= it->second.table.rows.size();
    kept_.erase(it);
  }
  aggregates_.erase(id);
}

void ThreadCache::add_rows(store::Conn& conn, const std::vector<MessageId>& ids,
                           const std::function<bool(const ConversationId&)>& threaded) {
  if (ids.empty() || kept_.empty()) return;
  const auto added = store::thread_table_of_rows(conn, ids);
  for (const auto& e : added.rows) {
    if (e.seq <= seq_before_) {
      clear();
      return;
    }
  }
  for (const auto& e : added.rows) {
    const auto id = added.opt_view(e.conversation_id);
    if (!id) continue;
    const ConversationId conversation{std::string(*id)};
    auto it = kept_.find(conversation);
    if (it == kept_.end()) continue;
    // A row the batch wrote into a conversation it does not thread (one
    // the message itself named) leaves that conversation's threads as the
    // store has them, which the kept rows would no longer match; so does a
    // row whose time cannot be placed.
    if (!threaded(conversation) || !e.order_known) {
      forget(conversation);
      continue;
    }
    auto& threads = it->second;
    auto& table = threads.table;
    Entry entry = copy_into(table, added, e);
    const Text form = form_of(table, entry);
    // Every kept row is older than the batch, so the new one goes after
    // all rows of its time.
    const auto at =
        std::upper_bound(table.rows.begin(), table.rows.end(), entry.order,
                         [](int64_t order, const Entry& row) { return order < row.order; });
    const auto index = at - table.rows.begin();
    table.rows.insert(at, entry);
    threads.forms.insert(threads.forms.begin() + index, form);
    ++rows_;
  }
}

void ThreadCache::rethread(store::Conn& conn, const ConversationId& id) {
  if (auto it = kept_.find(id); it != kept_.end()) {
    regroup(conn, it->second);
    return;
  }
  auto threads = read_threads(conn, id);
  regroup(conn, threads);
  // A row whose time is not an integer cannot be placed as SQLite orders
  // it; such a conversation is read again each time.
  if (!orders_known(threads)) return;
  rows_ += threads.table.rows.size();
  kept_.emplace(id, std::move(threads));
}

void ThreadCache::recompute_aggregates(store::Conn& conn, const std::vector<ConversationId>& ids,
                                       const std::vector<MessageId>& filed,
                                       const identity::SelfSet& self) {
  if (self.addresses() != self_) {
    aggregates_.clear();
    self_ = self.addresses();
  }
  std::vector<store::CountedRow> rows;
  if (!aggregates_.empty()) {
    // The rows above the batch's start are rows it added, each one it
    // filed. When there are fewer than it filed, it wrote a row that was
    // there before (which may have come from any conversation) or removed
    // one it added: then nothing kept is trusted.
    rows = store::counted_rows_after(conn, seq_before_);
    if (rows.size() != filed.size()) {
      aggregates_.clear();
      rows.clear();
    }
  }
  recompute_conversations_aggregates(conn, ids, self, rows, aggregates_);
}

void ThreadCache::trim() {
  if (rows_ > kMaxRows) {
    kept_.clear();
    rows_ = 0;
  }
  if (aggregates_.size() > kMaxAggregates) aggregates_.clear();
}

}  // namespace ostrakon::grouping
