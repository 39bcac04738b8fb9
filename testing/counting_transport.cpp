/*
 * Forwards commands to the wrapped transport while logging them, so that a test can check or
 * interrupt the traffic. The methods here turn their arguments into one line of text and pass it
 * to call(), with a lambda that runs the real command on inner_. call() fixes the order: log the
 * line, run `before`, run the command, run `after`. The log is shared state without a lock, and
 * its length gives each command its number.
 */
#include "testing/counting_transport.h"

#include <type_traits>

namespace ostrakon::testing {

// Keeps the order and any duplicates and never folds runs: {3,4,5} gives "3,4,5", not "3:5". An
// empty list gives an empty string.
std::string uid_list(const std::vector<uint32_t>& uids) {
  std::string out;
  for (uint32_t u : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(u);
  }
  return out;
}

// The template can live in this source file because it is private and its callers are all here.
// The lambdas may capture by reference, since f runs before call() returns.
template <typename F>
auto CountingTransport::call(std::string line, F&& f) -> decltype(f()) {
  // Logged before the command runs, so a command that throws still leaves its line.
  calls.push_back(line);
  // Taken once, so both hooks get the same number even if `before` sends further commands through
  // this transport.
  const size_t n = calls.size();
  // If `before` throws, f never runs and the inner transport sees nothing, though the line stays
  // in the log.
  if (before) before(line, n);
  // A void result cannot be held in a variable, so such commands need their own branch.
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    if (after) after(line, n);
  } else {
    // Held so that `after` runs between the answer and the caller. If `after` throws, the command
    // has been carried out but the caller never learns its result.
    auto result = f();
    if (after) after(line, n);
    return result;
  }
}

std::vector<std::string> CountingTransport::connect() {
  return call("connect", [&] { return inner_.connect(); });
}
std::vector<imap::RawFolder> CountingTransport::list_folders() {
  return call("list", [&] { return inner_.list_folders(); });
}
imap::SelectResult CountingTransport::select(const std::string& path,
                                             const imap::SelectMode& mode) {
  // The mode is not logged: selecting one folder in two modes gives two equal lines.
  return call("select " + path, [&] { return inner_.select(path, mode); });
}
std::vector<imap::FetchedEnvelope> CountingTransport::fetch_envelopes(
    const std::vector<uint32_t>& uids) {
  return call("fetch envelopes " + uid_list(uids), [&] { return inner_.fetch_envelopes(uids); });
}
std::vector<imap::FlagChange> CountingTransport::fetch_flag_changes(uint64_t modseq) {
  return call("fetch changes " + std::to_string(modseq),
              [&] { return inner_.fetch_flag_changes(modseq); });
}
std::vector<uint32_t> CountingTransport::search_new_uids(uint32_t first_uid) {
  return call("search new " + std::to_string(first_uid),
              [&] { return inner_.search_new_uids(first_uid); });
}
std::vector<uint32_t> CountingTransport::search_all_uids() {
  return call("search all", [&] { return inner_.search_all_uids(); });
}
std::vector<imap::FlagChange> CountingTransport::fetch_flags(const std::vector<uint32_t>& uids) {
  return call("fetch flags " + uid_list(uids), [&] { return inner_.fetch_flags(uids); });
}
std::string CountingTransport::fetch_body(uint32_t uid) {
  return call("fetch body " + std::to_string(uid), [&] { return inner_.fetch_body(uid); });
}
std::string CountingTransport::fetch_part(uint32_t uid, const std::string& part_id) {
  return call("fetch part " + std::to_string(uid) + " " + part_id,
              [&] { return inner_.fetch_part(uid, part_id); });
}
void CountingTransport::store_flags(const std::vector<uint32_t>& uids,
                                    const std::vector<Flag>& flags, imap::StoreMode mode) {
  std::string line = "store " + std::string(imap::store_mode_text(mode));
  for (Flag f : flags) {
    // Piecewise: g++ 12 at -O3 takes `" " + std::string(…)` here for an
    // overlapping copy (GCC bug 105329) and fails the release build.
    line += ' ';
    line += imap::flag_to_imap(f);
  }
  call(line + " " + uid_list(uids), [&] { inner_.store_flags(uids, flags, mode); });
}
imap::MoveOutcome CountingTransport::move_messages(const std::vector<uint32_t>& uids,
                                                   const std::string& dest) {
  return call("move " + uid_list(uids) + " " + dest,
              [&] { return inner_.move_messages(uids, dest); });
}
bool CountingTransport::expunge_exactly(const std::vector<uint32_t>& uids) {
  return call("expunge exactly " + uid_list(uids), [&] { return inner_.expunge_exactly(uids); });
}
std::vector<uint32_t> CountingTransport::search_message_id(const std::string& message_id) {
  return call("search message-id " + message_id,
              [&] { return inner_.search_message_id(message_id); });
}
void CountingTransport::expunge(const std::string& path, const std::vector<uint32_t>& uids) {
  // The folder comes before the UIDs here, but after them in move_messages.
  call("expunge " + path + " " + uid_list(uids), [&] { inner_.expunge(path, uids); });
}
std::optional<uint32_t> CountingTransport::append(const std::string& path,
                                                  const std::vector<Flag>& flags,
                                                  const std::string& message) {
  // Only the folder is logged; the flags and the message do not appear in the line.
  return call("append " + path, [&] { return inner_.append(path, flags, message); });
}
imap::IdleOutcome CountingTransport::idle_wait(uint64_t seconds) {
  return call("idle", [&] { return inner_.idle_wait(seconds); });
}

}  // namespace ostrakon::testing
