/*
 * Each transport operation passes through enter() before it reaches the wrapped transport, so one
 * function decides whether a call fails. It counts the call, notes its UID-set size, then tests
 * the size limit, the dropped-session flag and the faults in that order, throwing at the first
 * that applies. A call that gets through is forwarded unchanged. A dropped session is only a flag
 * here, and the wrapped transport is not told of it; connect() clears the flag.
 */
#include "testing/faulty_transport.h"

namespace ostrakon::testing {

// After three fetch_body calls, a FetchBody fault with nth = 1 is stored as nth = 4. An operation
// not called yet starts at 0, so its nth stays as given.
void FaultyTransport::add_fault(Fault fault) {
  // nth counts from the calls made so far.
  fault.nth += calls_[fault.op];
  faults_.push_back(std::move(fault));
}

std::vector<size_t> FaultyTransport::set_sizes(Op op) const {
  // Uses find, not [], because the method is const. Operations that pass no UID set, such as
  // Select, have an empty list however often they ran.
  auto it = sizes_.find(op);
  return it == sizes_.end() ? std::vector<size_t>{} : it->second;
}

int FaultyTransport::calls(Op op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void FaultyTransport::enter(Op op, std::optional<size_t> set_size) {
  // Counted before any check, so refused and failed calls also move the count on towards later
  // faults.
  const int n = ++calls_[op];
  if (set_size) {
    sizes_[op].push_back(*set_size);
    // With a limit of 100, a set of 100 passes and 101 is refused.
    if (max_set_ && *set_size > *max_set_)
      throw CoreError::invalid_argument("imap: UID set too large (" + std::to_string(*set_size) +
                                        ")");
  }
  // Connect is exempt, otherwise a dropped session could never be restored.
  if (op != Op::Connect && dropped_) throw CoreError::invalid_argument("imap: not connected");
  for (const auto& f : faults_) {
    if (f.op != op || n < f.nth) continue;
    // With nth = 4 and times = 2, calls 4 and 5 fail and call 6 passes.
    if (f.times != 0 && n >= f.nth + f.times) continue;
    if (f.drops_session) dropped_ = true;
    throw f.error;
  }
}

std::vector<std::string> FaultyTransport::connect() {
  enter(Op::Connect);
  // Reached only if enter() did not throw, so a fault on Connect leaves a dropped session dropped.
  dropped_ = false;
  return inner_.connect();
}
std::vector<imap::RawFolder> FaultyTransport::list_folders() {
  enter(Op::ListFolders);
  return inner_.list_folders();
}
imap::SelectResult FaultyTransport::select(const std::string& path, const imap::SelectMode& mode) {
  enter(Op::Select);
  return inner_.select(path, mode);
}
std::vector<imap::FetchedEnvelope> FaultyTransport::fetch_envelopes(
    const std::vector<uint32_t>& uids) {
  enter(Op::FetchEnvelopes, uids.size());
  return inner_.fetch_envelopes(uids);
}
std::vector<imap::FlagChange> FaultyTransport::fetch_flag_changes(uint64_t modseq) {
  enter(Op::FetchFlagChanges);
  return inner_.fetch_flag_changes(modseq);
}
std::vector<uint32_t> FaultyTransport::search_new_uids(uint32_t first_uid) {
  enter(Op::SearchNewUids);
  return inner_.search_new_uids(first_uid);
}
std::vector<uint32_t> FaultyTransport::search_all_uids() {
  enter(Op::SearchAllUids);
  return inner_.search_all_uids();
}
std::vector<imap::FlagChange> FaultyTransport::fetch_flags(const std::vector<uint32_t>& uids) {
  enter(Op::FetchFlags, uids.size());
  return inner_.fetch_flags(uids);
}
std::string FaultyTransport::fetch_body(uint32_t uid) {
  enter(Op::FetchBody);
  return inner_.fetch_body(uid);
}
std::string FaultyTransport::fetch_part(uint32_t uid, const std::string& part_id) {
  enter(Op::FetchPart);
  return inner_.fetch_part(uid, part_id);
}
void FaultyTransport::store_flags(const std::vector<uint32_t>& uids, const std::vector<Flag>& flags,
                                  imap::StoreMode mode) {
  enter(Op::StoreFlags, uids.size());
  inner_.store_flags(uids, flags, mode);
}
imap::MoveOutcome FaultyTransport::move_messages(const std::vector<uint32_t>& uids,
                                                 const std::string& dest) {
  enter(Op::MoveMessages, uids.size());
  return inner_.move_messages(uids, dest);
}
bool FaultyTransport::expunge_exactly(const std::vector<uint32_t>& uids) {
  enter(Op::ExpungeExactly, uids.size());
  return inner_.expunge_exactly(uids);
}
std::vector<uint32_t> FaultyTransport::search_message_id(const std::string& message_id) {
  enter(Op::SearchMessageId);
  return inner_.search_message_id(message_id);
}
void FaultyTransport::expunge(const std::string& path, const std::vector<uint32_t>& uids) {
  enter(Op::Expunge, uids.size());
  inner_.expunge(path, uids);
}
std::optional<uint32_t> FaultyTransport::append(const std::string& path,
                                                const std::vector<Flag>& flags,
                                                const std::string& message) {
  enter(Op::Append);
  return inner_.append(path, flags, message);
}
imap::IdleOutcome FaultyTransport::idle_wait(uint64_t seconds) {
  enter(Op::IdleWait);
  return inner_.idle_wait(seconds);
}

}  // namespace ostrakon::testing
