// Which conversations a list shows: its scope and filter, the WHERE clause
// and folders they come to, and the conversations a scope's folders hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/types.h"
#include "store/keyed_rows.h"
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

// The WHERE clause of a list's filter, and the folders its scope admits.
// The list of every account tests its scope on the row (the conversation's
// marker of a message in a visible folder), with no folders here; any
// other scope is tested by the caller, against the folders' stats.
struct ListClause {
  std::string where;
  std::vector<std::string> folders;
  bool scope_on_row = false;
  // An account's conversations that its Sent or Drafts mail shows, sorted:
  // those whose mail there is newer than the newest of theirs the account
  // put away (archive, junk, trash) and than the time the person put the
  // conversation away, or with nothing put away. The list of every account
  // keeps the same test on the row.
  std::vector<std::string> by_own_mail;

  bool shown_by_own_mail(std::string_view id) const {
    return std::binary_search(by_own_mail.begin(), by_own_mail.end(), id,
                              [](std::string_view a, std::string_view b) { return a < b; });
  }
};

ListClause list_clause(Conn& c, const ConversationScope& scope, uint8_t filter);

// The conversations with a message in one of a scope's folders: those with
// a row of the folders' stats there (a row exists while the folder holds
// one of the conversation's messages). A folder's rows are read in one pass
// in their key's order, conversation ids ascending, and a list asks for its
// rows in about that order: a probe of the stats per conversation cost a
// third of a list of every conversation. The first folder (the inbox, in
// most stores) usually holds nearly every conversation, so at first only
// its rows are read and a conversation it lacks is probed for; once the
// probes pass kProbedMisses, the other folders' rows are read as well.
class ScopeMembers {
 public:
  ScopeMembers(Conn& c, const std::vector<std::string>& folders, size_t expected);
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

  void read_run(size_t i);
  void read_other_runs();
  // Whether one of the other folders holds the conversation.
  bool probe(std::string_view conversation);

  Conn& c_;
  const std::vector<std::string>& folders_;
  std::vector<KeyedRows<>> runs_;
  bool others_read_ = false;
  size_t misses_ = 0;
  std::string probe_sql_;
};

}  // namespace ostrakon::store
