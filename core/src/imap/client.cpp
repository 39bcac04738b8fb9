/*
 * Runs IMAP commands over one session: an operation sends a tagged command, collects what it needs
 * from the untagged responses and checks the completion carrying its tag. Message UIDs refer to
 * the folder selected last, so select has to come before fetching, searching, storing flags or
 * moving; expunge does its own select. Long UID lists are split into several commands, so a
 * failure can come after earlier sets have taken effect. The session is shared by the operations,
 * and idle_wait takes it out of the client while it waits.
 */
#include "imap/client.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "error/core_error.h"
#include "imap/client_detail.h"
#include "imap/errors.h"
#include "imap/folder_roles.h"
#include "imap/part_id.h"
#include "imap/response_codes.h"
#include "imap/session.h"
#include "imap/uid_set.h"
#include "imap/utf7.h"
#include "imap/writer.h"
#include "text/ascii.h"

namespace ostrakon::imap {
using namespace client_detail;
namespace {

using net::Clock;
using net::Deadline;

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Mailbox names are ours to refuse: nothing was sent.
void check_mailbox(std::string_view path, const std::string& host) {
  if (has_line_break(path)) {
    auto e = mapped(ImapFailure(ImapFailure::Kind::Other, "mailbox name contains CR or LF"), host);
    e.with_origin(Origin::none);
    throw e;
  }
}

// A number the server reported for a 32-bit field. A larger one is refused
// rather than clamped: a UIDVALIDITY it never sent would pass for the
// folder's and keep stale UIDs.
uint32_t u32_field(std::string_view name, uint64_t v) {
  // 4294967295 still fits; 4294967296 is refused.
  if (v > 0xFFFFFFFFu)
    throw ParseError(std::string(name) + " " + std::to_string(v) + " out of range");
  return static_cast<uint32_t>(v);
}

// Runs `read` over one untagged response of a selection; its first parse
// failure is kept and the reading goes on to the completion, so the session
// stays in step.
template <class F>
void keep_first_fault(std::optional<std::string>& fault, F&& read) {
  // Other exceptions, such as a lost connection, pass straight through. After a fault the rest of
  // that one response is not read, but later responses still are.
  try {
    read();
  } catch (const ParseError& e) {
    if (!fault) fault = e.what();
  }
}

}  // namespace

// Destroying a unique_ptr to Session needs the complete type, which this file has through
// session.h.
ImapClient::ImapClient() = default;
ImapClient::~ImapClient() = default;
ImapClient::ImapClient(ImapClient&&) noexcept = default;
ImapClient& ImapClient::operator=(ImapClient&&) noexcept = default;

// Turns a low-level failure into the error callers see, worded by what was being done. With label
// "fetch flags" and a limit of 60 seconds a timeout reads "timeout: fetch flags in 60s"; without a
// limit it is reported as inactivity. Kinds without special wording go to mapped unchanged.
CoreError ImapClient::failure_error(const ImapFailure& failure, const FailureWords& words) const {
  switch (failure.kind()) {
    case ImapFailure::Kind::Timeout:
      if (words.limit) {
        return raised(
            Origin::timeout, host,
            "timeout: " + words.label + " in " + std::to_string(words.limit->count()) + "s");
      }
      return idle_timeout(words.stage.empty() ? "waiting for " + words.label : words.stage);
    case ImapFailure::Kind::Lost:
      // Tested before the custom text, so lost_is_io wins when both are set.
      if (words.lost_is_io) return mapped(ImapFailure(ImapFailure::Kind::Io, failure.what()), host);
      if (!words.lost.empty()) return raised(Origin::network, host, words.lost);
      break;
    default:
      break;
  }
  return mapped(failure, host);
}

// The stage is named in plain words: callers classify by words such as
// "login" or "tls", and a stalled exchange is neither a refused password nor
// an untrusted certificate.
CoreError ImapClient::idle_timeout(const std::string& stage) const {
  return raised(Origin::timeout, host,
                "timeout: no data in " + std::to_string(limits.inactivity.count()) + "s " + stage);
}

// -1 stands for no descriptor to watch, either because none was given or because the stop is being
// held off.
int ImapClient::live_stop_fd() const { return stop_fd && !stop_held_ ? *stop_fd : -1; }

CoreError ImapClient::stopped_error() const {
  return mapped(ImapFailure(ImapFailure::Kind::Stopped, "stopped"), host);
}

void ImapClient::hold_stop(bool held) {
  // The flag has to change first, since live_stop_fd reads it to choose the descriptor handed to
  // the stream. Without a session the flag alone is kept.
  stop_held_ = held;
  if (session_) session_->stream().set_stop_fd(live_stop_fd());
}

// Looks at the descriptor itself and not at the hold, so a stop raised while held is still
// reported here.
bool ImapClient::stop_requested() const { return stop_fd && net::is_raised(*stop_fd); }

Session& ImapClient::require_session() {
  // The dereference below relies on not_connected throwing.
  if (!session_) not_connected(host);
  return *session_;
}

// Compares whole names without regard to ASCII case against the list already held; nothing is
// sent.
bool ImapClient::has_capability(std::string_view name) const {
  return std::any_of(capabilities.begin(), capabilities.end(),
                     [&](const std::string& c) { return text::ascii_iequals(c, name); });
}

SelectResult ImapClient::select(const std::string& path, const SelectMode& mode) {
  // This check also covers select_qresync, which dereferences session_ without one of its own.
  Session& s = require_session();
  if (mode.kind == SelectMode::Kind::Qresync) return select_qresync(path, mode);
  check_mailbox(path, host);
  std::string command = "SELECT " + quote_mailbox(path);
  if (mode.kind == SelectMode::Kind::Condstore) command += " (CONDSTORE)";
  SelectResult result;
  guarded({"SELECT"}, [&] {
    std::string tag = s.send(command, kNoDeadline);
    std::optional<std::string> fault;
    Response done = s.read_until(tag, kNoDeadline, [&](Response& r) {
      keep_first_fault(fault, [&] {
        // The count stands before the word, as in "* 23 EXISTS", while the values below come from
        // bracketed codes such as "[UIDNEXT 4392]".
        if (r.word == "EXISTS") result.exists = u32_field("EXISTS", r.number);
        if (auto v = r.code_number("UIDVALIDITY"))
          result.uidvalidity = u32_field("UIDVALIDITY", *v);
        if (auto v = r.code_number("UIDNEXT")) result.uidnext = u32_field("UIDNEXT", *v);
        // Mod-sequences are wider than 32 bits, so this value skips the range check of the others.
        if (auto v = r.code_number("HIGHESTMODSEQ")) result.highestmodseq = *v;
      });
    });
    // The completion is judged before the saved fault, so a refusal by the server is reported in
    // preference to a number that could not be read.
    require_ok(done);
    if (fault) throw ImapFailure(ImapFailure::Kind::Parse, *fault);
  });
  return result;
}

// Selects the folder and learns in the same exchange what changed since the given mod-sequence:
// VANISHED lists expunged UIDs and FETCH carries new flags. Bad data is noted while reading and
// raised after the tagged completion, so no unread responses are left for the next command. Errors
// of kind QresyncRejected tell the caller that this shortcut gave no usable result.
SelectResult ImapClient::select_qresync(const std::string& path, const SelectMode& mode) {
  if (!qresync_enabled) {
    throw raised(Origin::none, host, "QRESYNC requested but not enabled for this session",
                 CoreError::Kind::QresyncRejected);
  }
  // Paths come from the server; one with a line break would end the command early.
  check_mailbox(path, host);
  Session& s = *session_;
  const std::string command = "SELECT " + quote_mailbox(path) + " (QRESYNC (" +
                              std::to_string(mode.uidvalidity) + " " +
                              std::to_string(mode.highestmodseq) + "))";
  SelectResult result;
  std::vector<UidRange> ranges;
  bool malformed_vanished = false;
  std::optional<std::string> fault;
  Response done;
  guarded({.label = "SELECT QRESYNC", .lost = "connection closed during QRESYNC select"}, [&] {
    std::string tag = s.send(command, kNoDeadline);
    for (;;) {
      Response r = s.read(kNoDeadline);
      if (r.kind == Response::Kind::Tagged) {
        // A completion with another tag belongs to a different command and must not end this one.
        if (r.tag != tag) continue;
        done = std::move(r);
        return;
      }
      if (r.kind != Response::Kind::Untagged) continue;
      if (r.is_status()) {
        keep_first_fault(fault, [&] {
          if (auto v = r.code_number("HIGHESTMODSEQ")) result.highestmodseq = *v;
          if (auto v = r.code_number("UIDNEXT")) result.uidnext = u32_field("UIDNEXT", *v);
          if (auto v = r.code_number("UIDVALIDITY"))
            result.uidvalidity = u32_field("UIDVALIDITY", *v);
        });
      } else if (r.word == "EXISTS") {
        keep_first_fault(fault, [&] { result.exists = u32_field("EXISTS", r.number); });
      } else if (r.word == "VANISHED") {
        const Value* set = nullptr;
        for (const auto& v : r.values) {
          // In "VANISHED (EARLIER) 41,43:116" the parenthesised list is skipped and "41,43:116" is
          // taken as the set.
          if (!v.is_list()) set = &v;
        }
        std::optional<std::vector<UidRange>> read;
        if (set && set->as_string()) read = parse_uid_set(*set->as_string());
        if (read) {
          // A server may spread the expunged UIDs over several VANISHED responses, so the ranges
          // add up.
          ranges.insert(ranges.end(), read->begin(), read->end());
        } else {
          malformed_vanished = true;
        }
      } else if (r.word == "FETCH") {
        if (auto fc = to_flag_change(r)) result.flag_changes.push_back(std::move(*fc));
      }
    }
  });
  if (done.word != "OK") {
    std::string word = done.word;
    // Brings the status word into the spelling used in the message: "NO" becomes "No" and "BAD"
    // becomes "Bad". The inner capital of "PreAuth" needs the extra line below.
    for (size_t i = 1; i < word.size(); ++i) {
      word[i] = text::ascii_lower(word[i]);
    }
    if (word == "Preauth") word = "PreAuth";
    throw raised(Origin::server_refused, host, "SELECT QRESYNC failed: " + word,
                 CoreError::Kind::QresyncRejected);
  }
  if (malformed_vanished) {
    // The expunged UIDs are unknown: only a full resynchronisation is safe.
    throw raised(Origin::protocol, host, "SELECT QRESYNC failed: malformed VANISHED",
                 CoreError::Kind::QresyncRejected);
  }
  // Raised without the QresyncRejected kind, unlike the failures around it.
  if (fault) throw mapped(ImapFailure(ImapFailure::Kind::Parse, *fault), host);
  // Expanded only now, when UIDNEXT is known: no UID at or above it exists.
  auto vanished = vanished_uids(ranges, result.uidnext, kMaxVanishedExpansion);
  if (!vanished) {
    // Leaving the rest out would keep expunged messages in the store; a
    // full resynchronisation learns them all.
    throw raised(Origin::protocol, host,
                 "SELECT QRESYNC failed: VANISHED names more than " +
                     std::to_string(kMaxVanishedExpansion) + " UIDs",
                 CoreError::Kind::QresyncRejected);
  }
  result.vanished = std::move(*vanished);
  return result;
}

// Lists the folders in the server's order and gives them roles, first from the attributes the
// server sends and then, where still possible, from their names. Folder names are collected until
// the completion because guessing by name looks at the whole list.
std::vector<RawFolder> ImapClient::list_folders() {
  Session& s = require_session();
  std::vector<ListedFolder> listed;
  guarded({"LIST"}, [&] {
    std::string tag = s.send("LIST \"\" *", kNoDeadline);
    Response done = s.read_until(tag, kNoDeadline, [&](Response& r) {
      // A usable answer has attributes, delimiter and name in that order, as in (\HasNoChildren)
      // "/" "Work"; other shapes are passed over.
      if (r.word != "LIST" || r.values.size() < 3 || !r.values[0].is_list()) return;
      auto name = r.values[2].as_string();
      if (!name) return;
      ListedFolder l;
      RawFolder& f = l.folder;
      f.path = *name;
      // The path keeps the server's spelling, since later commands must name the folder by it. The
      // display name is decoded, so "Entw&APw-rfe" shows as "Entwürfe"; a name that does not
      // decode is shown raw.
      f.name = decode_modified_utf7(f.path).value_or(f.path);
      for (const auto& attr : r.values[0].items()) {
        static const std::pair<std::string_view, SpecialUse> roles[] = {
            {"\\Archive", SpecialUse::Archive},
            {"\\Drafts", SpecialUse::Drafts},
            {"\\Junk", SpecialUse::Junk},
            {"\\Sent", SpecialUse::Sent},
            {"\\Trash", SpecialUse::Trash}};
        auto it = std::find_if(std::begin(roles), std::end(roles),
                               [&](const auto& p) { return attr.is_atom(p.first); });
        // The first role attribute wins: "\Sent \Archive" gives Sent. The loop still runs on,
        // because \Noselect may follow the role.
        if (it != std::end(roles) && f.special_use == SpecialUse::None) f.special_use = it->second;
        if (attr.is_atom("\\Noselect") || attr.is_atom("\\NonExistent")) f.selectable = false;
      }
      // INBOX is recognised by name in any letter case, but a role the server stated itself is
      // kept.
      if (f.special_use == SpecialUse::None && text::ascii_iequals(f.path, "INBOX")) {
        f.special_use = SpecialUse::Inbox;
      }
      // A delimiter that is missing or longer than one character leaves the field at its initial
      // value.
      if (auto delimiter = r.values[1].as_string(); delimiter && delimiter->size() == 1)
        l.delimiter = (*delimiter)[0];
      listed.push_back(std::move(l));
    });
    require_ok(done);
  });
  // A server that marks every role's folder is asked nothing more.
  if (roles_by_name_possible(listed)) assign_roles_by_name(listed, personal_prefix());
  std::vector<RawFolder> folders;
  folders.reserve(listed.size());
  for (auto& l : listed) folders.push_back(std::move(l.folder));
  return folders;
}

// Asks where the user's own folders live so that role names can be matched below that prefix. An
// empty result means the top level; it is also the answer when the server does not offer NAMESPACE
// or names no personal namespace.
std::string ImapClient::personal_prefix() {
  if (!offers_namespace_) return "";
  Session& s = require_session();
  std::string prefix;
  try {
    guarded({"NAMESPACE"}, [&] {
      std::string tag = s.send("NAMESPACE", kNoDeadline);
      Response done = s.read_until(tag, kNoDeadline, [&](Response& r) {
        // (("INBOX." ".")) NIL NIL: the first personal namespace's prefix.
        if (r.word != "NAMESPACE" || r.values.empty() || !r.values[0].is_list()) return;
        const auto personal = r.values[0].items();
        if (personal.empty() || !personal[0].is_list() || personal[0].items().empty()) return;
        prefix = personal[0].items()[0].as_string().value_or("");
      });
      require_ok(done);
    });
  } catch (const CoreError& e) {
    // A refusal leaves the folders at the top, as on most servers.
    if (e.origin() != Origin::server_refused || !has_session()) throw;
    spdlog::warn("imap: NAMESPACE refused, taking the folders at the top: {}", e.what());
    return "";
  }
  return prefix;
}

// Starts IDLE, waits for a response that means news or for the time to run out, then ends IDLE
// with DONE and reads its completion. An exception on the way destroys the local session, so the
// client is left disconnected and the caller has to connect again.
IdleOutcome ImapClient::idle_wait(uint64_t seconds) {
  // The session is out of the client for the whole wait and comes back only
  // when the wait ends cleanly.
  std::unique_ptr<Session> s = std::move(session_);
  if (!s) not_connected(host);
  return guarded({.label = "IDLE"}, [&] {
    std::string tag = s->send("IDLE", kNoDeadline);
    for (;;) {
      Response r = s->read(kNoDeadline);
      // The "+" from the server marks the start of IDLE; DONE makes sense only after it.
      if (r.kind == Response::Kind::Continuation) break;
      if (r.kind == Response::Kind::Tagged && r.tag == tag) {
        if (r.word == "OK")
          throw ImapFailure(ImapFailure::Kind::Other, "IDLE ended before it began");
        throw_status(r);
      }
    }
    const auto wait_for = std::chrono::seconds(
        std::min<uint64_t>(seconds, static_cast<uint64_t>(std::chrono::hours(24 * 365).count())));
    const Deadline deadline = Clock::now() + wait_for;
    IdleOutcome outcome = IdleOutcome::TimedOut;
    std::optional<Response> completed;  // a server may end IDLE itself
    for (;;) {
      // Responses already received are taken before waiting on the stream: data that has left the
      // socket would not wake the wait again.
      std::optional<Response> next = s->try_read();
      if (!next) {
        // Only whole responses count: a partial TLS record or a session
        // ticket must neither end the wait nor hold it past its deadline.
        auto w = s->stream().wait_for_more(deadline, idle_interrupts);
        if (w == net::WaitResult::TimedOut) break;
        // DONE is not sent here, so the session is still inside IDLE and could not take another
        // command.
        if (w == net::WaitResult::Interrupted) return IdleOutcome::NewData;  // session dropped
        s->pump();
        continue;
      }
      Response r = std::move(*next);
      if (r.kind == Response::Kind::Continuation) continue;
      if (r.kind == Response::Kind::Tagged) {
        if (r.tag == tag) completed = std::move(r);
        continue;
      }
      if (r.word == "OK") continue;  // a keep-alive note
      outcome = IdleOutcome::NewData;
      break;
    }
    // If the server has already completed IDLE, a DONE would arrive as a stray command line and no
    // second completion would follow.
    if (!completed) {
      s->write("DONE\r\n", kNoDeadline);
      completed = s->read_until(tag, kNoDeadline);
    }
    require_ok(*completed);
    session_ = std::move(s);
    return outcome;
  });
}

std::vector<FetchedEnvelope> ImapClient::fetch_envelopes(const std::vector<uint32_t>& uids) {
  if (uids.empty()) return {};
  Session& s = require_session();
  // Either extension implies mod-sequences; a server with neither could refuse the whole FETCH
  // over the unknown MODSEQ item.
  const bool modseq = has_capability("CONDSTORE") || has_capability("QRESYNC");
  // BODY.PEEK reads the header without setting \Seen, which a plain BODY fetch would do.
  const char* items = modseq ? "(UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE MODSEQ BODYSTRUCTURE "
                               "BODY.PEEK[HEADER.FIELDS (REFERENCES)])"
                             : "(UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                               "BODY.PEEK[HEADER.FIELDS (REFERENCES)])";
  const std::string label = "fetch envelopes (" + std::to_string(uids.size()) + " uids)";
  std::vector<FetchedEnvelope> out;
  for (const auto& set : split_uid_set(uids)) {
    guarded({label, limits.fetch}, [&] {
      // The deadline starts anew for each set, so the limit bounds one command and not the whole
      // list.
      const Deadline deadline = Clock::now() + limits.fetch;
      std::string tag = s.send("UID FETCH " + set + " " + items, deadline);
      Response done = s.read_until(tag, deadline, [&](Response& r) {
        if (r.word != "FETCH") return;
        // Answers that give no envelope are left out, and the server sends nothing for UIDs that
        // are gone. The result can be shorter than the request and in another order, so match it
        // by UID and not by position.
        if (auto env = to_fetched_envelope(r)) out.push_back(std::move(*env));
      });
      require_ok(done);
    });
  }
  return out;
}

// Returns the flags of messages in the selected folder whose mod-sequence is above the given one:
// with 500, a message at 501 is reported and one at 500 is not. The server must support CONDSTORE;
// that is not checked here.
std::vector<FlagChange> ImapClient::fetch_flag_changes(uint64_t modseq) {
  Session& s = require_session();
  std::vector<FlagChange> out;
  guarded({"fetch flag changes", limits.fetch}, [&] {
    const Deadline deadline = Clock::now() + limits.fetch;
    std::string tag =
        s.send("UID FETCH 1:* (FLAGS) (CHANGEDSINCE " + std::to_string(modseq) + ")", deadline);
    Response done = s.read_until(tag, deadline, [&](Response& r) {
      if (r.word != "FETCH") return;
      if (auto fc = to_flag_change(r)) out.push_back(std::move(*fc));
    });
    require_ok(done);
  });
  return out;
}

// Reads current flags for the given UIDs whatever their mod-sequence. A UID the folder no longer
// holds yields no entry, so absence from the result is information too.
std::vector<FlagChange> ImapClient::fetch_flags(const std::vector<uint32_t>& uids) {
  if (uids.empty()) return {};
  Session& s = require_session();
  std::vector<FlagChange> out;
  for (const auto& set : split_uid_set(uids)) {
    guarded({"fetch flags", limits.fetch}, [&] {
      const Deadline deadline = Clock::now() + limits.fetch;
      std::string tag = s.send("UID FETCH " + set + " (FLAGS)", deadline);
      Response done = s.read_until(tag, deadline, [&](Response& r) {
        if (r.word != "FETCH") return;
        if (auto fc = to_flag_change(r)) out.push_back(std::move(*fc));
      });
      require_ok(done);
    });
  }
  return out;
}

namespace {

// Reads FETCH answers until one carries the body section of `part` (empty:
// the whole message), matched on the section as parsed, so "BODY[01]" asked
// for is found in the server's "BODY[1]"; returns its bytes and leaves the
// command's completion to be read by the next command.
std::optional<std::string> fetch_one_section(Session& s, const std::string& command,
                                             const std::vector<uint32_t>& part, Deadline deadline) {
  std::string tag = s.send(command, deadline);
  for (;;) {
    Response r = s.read(deadline);
    if (r.kind == Response::Kind::Tagged) {
      if (r.tag != tag) continue;
      // Reached when the command ended without the section: a refusal throws, while an OK gives
      // nullopt and the caller words the error.
      require_ok(r);
      return std::nullopt;
    }
    if (r.word != "FETCH") continue;
    // The text must be empty as well, or "BODY[1.MIME]" would pass for the content of part 1.
    const Value* v =
        fetch_section(r, [&](const BodySection& b) { return b.part == part && b.text.empty(); });
    if (!v || v->type != Value::Type::String) continue;
    // Returning at once hands over the bytes without waiting for the tagged line; the session is
    // told which completion is still owed.
    s.leave_pending(tag);
    return r.take_text(*v);
  }
}

}  // namespace

std::string ImapClient::fetch_body(uint32_t uid) {
  Session& s = require_session();
  const std::string u = std::to_string(uid);
  auto body = guarded({"fetch body uid " + u, limits.fetch}, [&] {
    // The empty part path asks for the whole message, and PEEK keeps the fetch from marking it
    // read.
    return fetch_one_section(s, "UID FETCH " + u + " (BODY.PEEK[])", {},
                             Clock::now() + limits.fetch);
  });
  // The command succeeded but brought no text, as can happen when the message has been expunged
  // meanwhile.
  if (!body) throw raised(Origin::protocol, host, "no body for uid " + u);
  return std::move(*body);
}

std::string ImapClient::fetch_part(uint32_t uid, const std::string& part_id) {
  // The id goes into the command text as it stands, so it is checked before anything is sent;
  // hence also the origin none.
  if (!valid_part_id(part_id)) {
    throw raised(Origin::none, host, "imap: invalid part id " + debug_quote(part_id));
  }
  Session& s = require_session();
  const std::string u = std::to_string(uid);
  auto part = guarded({"fetch part " + part_id + " uid " + u, limits.fetch}, [&] {
    // The text form goes to the server and the parsed form is compared with its answer: "1.2" is
    // matched as the numbers 1 and 2.
    return fetch_one_section(s, "UID FETCH " + u + " (BODY.PEEK[" + part_id + "])",
                             part_path(part_id), Clock::now() + limits.fetch);
  });
  if (!part) throw raised(Origin::protocol, host, "no part " + part_id + " for uid " + u);
  return std::move(*part);
}

namespace {

// Returns UIDs in ascending order without repeats, even if the server spreads them over several
// SEARCH lines: 7, 3, 7 becomes 3, 7. No match is an empty list and not an error.
std::vector<uint32_t> search(Session& s, const std::string& criteria) {
  std::vector<uint32_t> found;
  std::string tag = s.send("UID SEARCH " + criteria, kNoDeadline);
  Response done = s.read_until(tag, kNoDeadline, [&](Response& r) {
    if (r.word != "SEARCH") return;
    found.insert(found.end(), r.numbers.begin(), r.numbers.end());
  });
  require_ok(done);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace

std::vector<uint32_t> ImapClient::search_all_uids() {
  Session& s = require_session();
  return guarded({"UID SEARCH"}, [&] { return search(s, "ALL"); });
}

// If the highest UID is 40 and 41 is asked for, the server answers "41:*" with 40; the filter then
// leaves an empty list.
std::vector<uint32_t> ImapClient::search_new_uids(uint32_t first_uid) {
  Session& s = require_session();
  auto found =
      guarded({"UID SEARCH"}, [&] { return search(s, "UID " + std::to_string(first_uid) + ":*"); });
  // "n:*" includes the highest UID even when it is below n.
  found.erase(std::remove_if(found.begin(), found.end(), [&](uint32_t u) { return u < first_uid; }),
              found.end());
  return found;
}

// Changes flags set by set; if a later set fails, the earlier ones keep their new flags. Flag
// responses the server sends along the way are not collected.
void ImapClient::store_flags(const std::vector<uint32_t>& uids, const std::vector<Flag>& flags,
                             StoreMode mode) {
  if (uids.empty()) return;
  Session& s = require_session();
  const std::string tail =
      std::string(" ") + std::string(store_mode_text(mode)) + " (" + flags_text(flags) + ")";
  for (const auto& set : split_uid_set(uids)) {
    guarded({"UID STORE"}, [&] {
      std::string tag = s.send("UID STORE " + set + tail, kNoDeadline);
      require_ok(s.read_until(tag, kNoDeadline));
    });
  }
}

MoveOutcome ImapClient::move_messages(const std::vector<uint32_t>& uids, const std::string& dest) {
  if (uids.empty()) return {};
  // Checked even though move_by_copy may do the work, because that method uses session_ directly.
  Session& s = require_session();
  check_mailbox(dest, host);
  // A server without MOVE refuses it: the message would stay where it was
  // for good while its row shows it moved.
  if (!has_capability("MOVE")) return move_by_copy(uids, dest);
  MoveOutcome out;
  for (const auto& set : split_uid_set(uids)) {
    guarded({"UID MOVE"}, [&] {
      std::string tag = s.send("UID MOVE " + set + " " + quote_mailbox(dest), kNoDeadline);
      // A MOVE names the new UIDs in an untagged OK before its expunges; a
      // server that moves by COPY names them in the tagged one.
      auto take = [&](const Response& r) {
        auto found = moved_uids(r, uids.size());
        out.moved.insert(out.moved.end(), found.begin(), found.end());
      };
      Response done = s.read_until(tag, kNoDeadline, [&](Response& r) {
        if (r.word == "OK") take(r);
      });
      require_ok(done);
      take(done);
    });
  }
  return out;
}

// Imitates a move by copying, marking the originals deleted and expunging them. With three sets
// and a refusal of the second, the first counts as copied, the UIDs of the second and third go to
// not_moved, and failure holds the error. The originals of what was copied are still removed
// afterwards if possible.
MoveOutcome ImapClient::move_by_copy(const std::vector<uint32_t>& uids, const std::string& dest) {
  Session& s = *session_;
  MoveOutcome out;
  std::vector<uint32_t> copied;
  const auto sets = split_uid_set(uids);
  for (size_t i = 0; i < sets.size(); ++i) {
    try {
      guarded({"UID COPY"}, [&] {
        std::string tag = s.send("UID COPY " + sets[i] + " " + quote_mailbox(dest), kNoDeadline);
        Response done = s.read_until(tag, kNoDeadline);
        require_ok(done);
        // COPYUID names the new UIDs as a MOVE's does.
        auto found = moved_uids(done, uids.size());
        out.moved.insert(out.moved.end(), found.begin(), found.end());
      });
    } catch (const CoreError& e) {
      // Nothing was copied yet, so the operation failed as a whole and there is no partial result
      // to report.
      if (copied.empty()) throw;
      // Starts at the failing set itself, since it was not confirmed either.
      for (size_t j = i; j < sets.size(); ++j) {
        auto rest = expand_uid_set(sets[j], uids.size());
        out.not_moved.insert(out.not_moved.end(), rest.begin(), rest.end());
      }
      out.failure = e;
      break;
    }
    // Recorded only after the completion was OK, because these originals are about to be deleted.
    auto done = expand_uid_set(sets[i], uids.size());
    copied.insert(copied.end(), done.begin(), done.end());
  }
  bool expunged = false;
  try {
    expunged = expunge_exactly(copied);
  } catch (const CoreError&) {
    // The copies stand; the originals are removed by a later try.
  }
  // Holds every copied UID if the expunge was declined or failed, so the caller knows which
  // messages may now exist in both folders.
  if (!expunged) out.left_in_source = std::move(copied);
  return out;
}

// Removes the given messages from the selected folder without touching others. True means they
// were expunged, or that there were none; false means they stay in the folder, marked \Deleted.
bool ImapClient::expunge_exactly(const std::vector<uint32_t>& uids) {
  if (uids.empty()) return true;
  Session& s = require_session();
  for (const auto& set : split_uid_set(uids)) {
    guarded({"UID STORE"}, [&] {
      // SILENT asks the server not to echo the new flags, which nobody here would read.
      std::string tag = s.send("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", kNoDeadline);
      require_ok(s.read_until(tag, kNoDeadline));
    });
  }
  // UID EXPUNGE comes with UIDPLUS and is confined to the named UIDs, so other messages marked
  // \Deleted need no check.
  if (has_capability("UIDPLUS")) {
    for (const auto& set : split_uid_set(uids)) {
      guarded({"UID EXPUNGE"}, [&] {
        std::string tag = s.send("UID EXPUNGE " + set, kNoDeadline);
        require_ok(s.read_until(tag, kNoDeadline));
      });
    }
    return true;
  }
  // A bare EXPUNGE takes every \Deleted message of the folder: another
  // client's message marked for deletion is not ours to remove.
  const auto flagged = guarded({"UID SEARCH"}, [&] { return search(s, "DELETED"); });
  std::vector<uint32_t> ours = uids;
  // binary_search needs ascending order, which the caller's list need not have.
  std::sort(ours.begin(), ours.end());
  const bool only_ours = std::all_of(flagged.begin(), flagged.end(), [&](uint32_t u) {
    return std::binary_search(ours.begin(), ours.end(), u);
  });
  // With 5 and 9 given and 5, 7, 9 flagged, 7 belongs to someone else, so no EXPUNGE is sent.
  if (!only_ours) return false;
  guarded({"EXPUNGE"}, [&] {
    std::string tag = s.send("EXPUNGE", kNoDeadline);
    require_ok(s.read_until(tag, kNoDeadline));
  });
  return true;
}

// Searches the selected folder. HEADER matches substrings, so a message whose longer Message-ID
// contains this text is found as well, and several UIDs may come back.
std::vector<uint32_t> ImapClient::search_message_id(const std::string& message_id) {
  Session& s = require_session();
  std::string criteria;
  try {
    criteria = "HEADER Message-ID " + quote_string(message_id);
  } catch (const ArgumentError&) {
    return {};  // a header no quoted string can carry names no message we could find
  }
  return guarded({"UID SEARCH"}, [&] { return search(s, criteria); });
}

// Selects the folder, marks the messages and expunges them. The order matters: UIDs mean something
// only within the selected folder, and EXPUNGE removes only what is already marked. The folder
// stays selected afterwards, in place of the one before.
void ImapClient::expunge(const std::string& path, const std::vector<uint32_t>& uids) {
  if (uids.empty()) return;
  require_session();
  select(path, SelectMode::plain());
  store_flags(uids, {Flag::Deleted}, StoreMode::Add);
  Session& s = require_session();
  if (has_capability("UIDPLUS")) {
    // The marking above covered the full list before the first set is expunged.
    for (const auto& set : split_uid_set(uids)) {
      guarded({"UID EXPUNGE"}, [&] {
        std::string tag = s.send("UID EXPUNGE " + set, kNoDeadline);
        require_ok(s.read_until(tag, kNoDeadline));
      });
    }
    return;
  }
  guarded({"EXPUNGE"}, [&] {
    std::string tag = s.send("EXPUNGE", kNoDeadline);
    require_ok(s.read_until(tag, kNoDeadline));
  });
}

// Uploads a message into a folder and returns its new UID if the server tells it. The message
// travels as a literal: the command line announces its size, the server answers "+", and then the
// bytes follow.
std::optional<uint32_t> ImapClient::append(const std::string& path, const std::vector<Flag>& flags,
                                           const std::string& message) {
  Session& s = require_session();
  std::optional<uint32_t> uid;
  check_mailbox(path, host);
  std::string command = "APPEND " + quote_mailbox(path);
  if (!flags.empty()) command += " (" + flags_text(flags) + ")";
  // The size is in bytes, not characters, so a UTF-8 "é" counts as two; the server reads exactly
  // this many.
  command += " {" + std::to_string(message.size()) + "}";
  guarded({"APPEND"}, [&] {
    std::string tag = s.send(command, kNoDeadline);
    for (;;) {
      Response r = s.read(kNoDeadline);
      if (r.kind == Response::Kind::Continuation) break;
      if (r.kind == Response::Kind::Tagged && r.tag == tag) {
        // An OK at this point would end the command before the message was sent, so it cannot
        // count as success.
        if (r.word == "OK") throw ImapFailure(ImapFailure::Kind::Other, "append: no continuation");
        throw_status(r);
      }
    }
    s.write(message, kNoDeadline);
    // Ends the command line after the literal and is not part of the announced size; without it
    // the server would keep waiting.
    s.write("\r\n", kNoDeadline);
    Response done = s.read_until(tag, kNoDeadline);
    require_ok(done);
    // Empty when the completion names no UID; the message is stored all the same.
    uid = appended_uid(done);
  });
  return uid;
}

}  // namespace ostrakon::imap
