// An ImapTransport that forwards to another and writes down each call, with
// hooks before a call and after its answer: how tests see the traffic of the
// replay, and interrupt it (an undo, a kill) at an exact command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imap/transport.h"

namespace ostrakon::testing {

class CountingTransport : public imap::ImapTransport {
 public:
  explicit CountingTransport(imap::ImapTransport& inner) : inner_(inner) {}

  // One line per call: "select INBOX", "store +FLAGS \Seen 1,2",
  // "move 3,4 Trash", "expunge Trash 5", "expunge exactly 5", "connect", …
  std::vector<std::string> calls;
  // Run with the call's line and its number (from 1); `after` only once the
  // server has answered it.
  std::function<void(const std::string&, size_t)> before;
  std::function<void(const std::string&, size_t)> after;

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
  bool has_session() const override { return inner_.has_session(); }

 private:
  template <typename F>
  auto call(std::string line, F&& f) -> decltype(f());

  imap::ImapTransport& inner_;
};

// "1,2,3" for the call lines.
std::string uid_list(const std::vector<uint32_t>& uids);

}  // namespace ostrakon::testing
