// An ImapTransport that forwards to a real client and fails on demand: a
// chosen CoreError on the n-th call of one operation (optionally for every
// call from then on, optionally dropping the session as a timed-out FETCH
// does), refusal of UID sets above a size, and a record of the UID-set sizes
// each operation was given.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "imap/transport.h"

namespace ostrakon::testing {

class FaultyTransport : public imap::ImapTransport {
 public:
  enum class Op {
    Connect,
    ListFolders,
    Select,
    FetchEnvelopes,
    FetchFlagChanges,
    SearchNewUids,
    SearchAllUids,
    FetchFlags,
    FetchBody,
    FetchPart,
    StoreFlags,
    MoveMessages,
    Expunge,
    Append,
    IdleWait,
    SearchMessageId,
    ExpungeExactly,
  };

  struct Fault {
    Op op;
    int nth = 1;    // 1 = the first call of `op` from now on
    int times = 1;  // consecutive calls that fail; 0 = every later call
    CoreError error = CoreError::invalid_argument("imap: injected failure");
    bool drops_session = false;
  };

  explicit FaultyTransport(imap::ImapTransport& inner) : inner_(inner) {}

  void add_fault(Fault fault);
  // Calls with more UIDs than this fail with "imap: UID set too large".
  void refuse_sets_over(size_t max_uids) { max_set_ = max_uids; }
  // The UID-set size of every call of `op`, in order.
  std::vector<size_t> set_sizes(Op op) const;
  int calls(Op op) const;

  std::vector<std::string> connect() override;
  std::vector<imap::RawFolder> list_folders() override;
  imap::SelectResult select(const std::string& path, const imap::SelectMode& mode) override;
  std::vector<imap::FetchedEnvelope> fetch_envelopes(const std::vector<uint32_t>& uids) override;
  std::vector<imap::FlagChange> fetch_flag_changes(uint64_t modseq) override;
  std::vector<uint32_t> search_new_uids(uint32_t first_uid) override;
  std::vector<uint32_t> search_all_uids() override;
  std::vector<imap::FlagChange> fetch_flags(const std::vector<uint32_t>& uids) override;
  std::string fetch_body(uint32_t uid) override;
  std::string fetch_part(uint32_t uid, const std::string& part_id) override;
  void store_flags(const std::vector<uint32_t>& uids, const std::vector<Flag>& flags,
                   imap::StoreMode mode) override;
  imap::MoveOutcome move_messages(const std::vector<uint32_t>& uids,
                                  const std::string& dest) override;
  bool expunge_exactly(const std::vector<uint32_t>& uids) override;
  std::vector<uint32_t> search_message_id(const std::string& message_id) override;
  void expunge(const std::string& path, const std::vector<uint32_t>& uids) override;
  std::optional<uint32_t> append(const std::string& path, const std::vector<Flag>& flags,
                                 const std::string& message) override;
  imap::IdleOutcome idle_wait(uint64_t seconds) override;
  bool has_session() const override { return !dropped_ && inner_.has_session(); }

 private:
  // Counts the call, records the set size, and throws when a fault or the
  // size limit says so.
  void enter(Op op, std::optional<size_t> set_size = std::nullopt);

  imap::ImapTransport& inner_;
  std::vector<Fault> faults_;
  std::map<Op, int> calls_;
  std::map<Op, int> calls_at_fault_;  // call count when each fault was added
  std::map<Op, std::vector<size_t>> sizes_;
  std::optional<size_t> max_set_;
  bool dropped_ = false;
};

}  // namespace ostrakon::testing
