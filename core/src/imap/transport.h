// What the IMAP client hands the rest of the engine: the records one FETCH
// response becomes, the spellings of the five system flags, and the
// ImapTransport interface through which sync, actions and the outbox use a
// server, with the records it exchanges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "model/enums.h"
#include "text/ascii.h"

namespace ostrakon::imap {

// One mailbox of an envelope address list.
struct FetchedAddress {
  std::string email;  // mailbox "@" host, as the server sent them
  std::optional<std::string> name;

  friend bool operator==(const FetchedAddress&, const FetchedAddress&) = default;
};

// What one FETCH response says about one message.
struct FetchedEnvelope {
  uint32_t uid = 0;
  std::vector<Flag> flags;
  std::optional<uint64_t> modseq;
  std::optional<int64_t> date;          // milliseconds since the epoch
  std::optional<int64_t> internaldate;  // milliseconds since the epoch
  std::optional<int64_t> size;
  std::vector<FetchedAddress> from;
  std::vector<FetchedAddress> to;
  std::vector<FetchedAddress> cc;
  std::vector<FetchedAddress> reply_to;
  std::vector<std::string> references;  // each with its angle brackets
  std::optional<std::string> subject;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  bool has_attachments = false;

  friend bool operator==(const FetchedEnvelope&, const FetchedEnvelope&) = default;
};

// The system flag a Flag is written as towards the server.
constexpr std::string_view flag_to_imap(Flag f) {
  switch (f) {
    case Flag::Seen:
      return "\\Seen";
    case Flag::Flagged:
      return "\\Flagged";
    case Flag::Answered:
      return "\\Answered";
    case Flag::Draft:
      return "\\Draft";
    case Flag::Deleted:
      return "\\Deleted";
  }
  return "\\Seen";
}

// The Flag of a server flag; none for \Recent, "\*" and every keyword. IMAP
// flag names are case-insensitive, so "\SEEN" is \Seen.
constexpr std::optional<Flag> flag_from_imap(std::string_view text) {
  constexpr Flag kAll[] = {Flag::Seen, Flag::Flagged, Flag::Answered, Flag::Draft, Flag::Deleted};
  for (const Flag f : kAll) {
    if (text::ascii_iequals(text, flag_to_imap(f))) return f;
  }
  return std::nullopt;
}

// A FLAGS list mapped to Flags in the server's order, unknown flags dropped.
template <typename Range>
std::vector<Flag> flags_from_imap(const Range& server_flags) {
  std::vector<Flag> out;
  for (const auto& text : server_flags) {
    if (auto f = flag_from_imap(std::string_view(text))) out.push_back(*f);
  }
  return out;
}

// How select opens a folder.
struct SelectMode {
  enum class Kind : uint8_t { Plain, Condstore, Qresync };
  Kind kind = Kind::Plain;
  uint32_t uidvalidity = 0;    // Qresync only
  uint64_t highestmodseq = 0;  // Qresync only

  static SelectMode plain() { return {Kind::Plain}; }
  static SelectMode condstore() { return {Kind::Condstore}; }
  static SelectMode qresync(uint32_t uidvalidity, uint64_t highestmodseq) {
    return {Kind::Qresync, uidvalidity, highestmodseq};
  }
};

// The flags of one message as a FETCH response reported them.
struct FlagChange {
  uint32_t uid = 0;
  std::vector<Flag> flags;
  uint64_t modseq = 0;  // 0 when the response had no MODSEQ
  friend bool operator==(const FlagChange&, const FlagChange&) = default;
};

struct SelectResult {
  uint32_t uidvalidity = 0;  // 0 when not reported
  uint32_t uidnext = 0;      // 0 when not reported
  uint32_t exists = 0;
  std::optional<uint64_t> highestmodseq;
  std::vector<uint32_t> vanished;        // QRESYNC only
  std::vector<FlagChange> flag_changes;  // QRESYNC only
};

struct RawFolder {
  std::string path;  // the server's name, byte-exact; every command uses it
  std::string name;  // for display: the modified UTF-7 decoding of path
  SpecialUse special_use = SpecialUse::None;
  bool subscribed = true;
  // False for \Noselect and \NonExistent: listed, but SELECT would fail.
  bool selectable = true;
  friend bool operator==(const RawFolder&, const RawFolder&) = default;
};

enum class IdleOutcome : uint8_t { NewData = 0, TimedOut = 1 };

// Where a moved message went: its UID in the source folder and the one the
// destination gave it, as a UIDPLUS server's COPYUID code says.
struct MovedUid {
  uint32_t from = 0;
  uint32_t to = 0;
  friend bool operator==(const MovedUid&, const MovedUid&) = default;
};

// What a move did. A server without MOVE is given a COPY, then the
// originals are flagged \Deleted and expunged: a copy once made is the
// move's, so nothing after it fails the move (its retry would copy again);
// the originals that could not be expunged are named instead, and a COPY
// that failed after others were made leaves the rest unmoved.
struct MoveOutcome {
  std::vector<MovedUid> moved;           // the new UIDs, where the server named them
  std::vector<uint32_t> left_in_source;  // copied, but still in the source, flagged
  std::vector<uint32_t> not_moved;       // not copied: `failure` stopped the copies
  std::optional<CoreError> failure;
};

enum class StoreMode : uint8_t { Add, Remove, Replace };
// "+FLAGS", "-FLAGS", "FLAGS".
std::string_view store_mode_text(StoreMode mode);

// Every operation returns its value or throws CoreError.
class ImapTransport {
 public:
  virtual ~ImapTransport() = default;
  virtual std::vector<std::string> connect() = 0;
  virtual std::vector<RawFolder> list_folders() = 0;
  virtual SelectResult select(const std::string& path, const SelectMode& mode) = 0;
  virtual std::vector<FetchedEnvelope> fetch_envelopes(const std::vector<uint32_t>& uids) = 0;
  virtual std::vector<FlagChange> fetch_flag_changes(uint64_t modseq) = 0;
  virtual std::vector<uint32_t> search_new_uids(uint32_t first_uid) = 0;
  virtual std::vector<uint32_t> search_all_uids() = 0;
  virtual std::vector<FlagChange> fetch_flags(const std::vector<uint32_t>& uids) = 0;
  virtual std::string fetch_body(uint32_t uid) = 0;
  virtual std::string fetch_part(uint32_t uid, const std::string& part_id) = 0;
  virtual void store_flags(const std::vector<uint32_t>& uids, const std::vector<Flag>& flags,
                           StoreMode mode) = 0;
  // Moves UIDs of the selected folder: MOVE where the server has it,
  // otherwise COPY, \Deleted and an expunge of exactly those originals.
  virtual MoveOutcome move_messages(const std::vector<uint32_t>& uids, const std::string& dest) = 0;
  // Removes exactly these UIDs from the selected folder: flags them
  // \Deleted, then UID EXPUNGE, or without UIDPLUS an EXPUNGE only while no
  // other message of the folder carries \Deleted. False when they were left
  // flagged for a later try.
  virtual bool expunge_exactly(const std::vector<uint32_t>& uids) = 0;
  // UIDs of the selected folder's messages whose Message-ID header is
  // `message_id`.
  virtual std::vector<uint32_t> search_message_id(const std::string& message_id) = 0;
  virtual void expunge(const std::string& path, const std::vector<uint32_t>& uids) = 0;
  // The UID the server's APPENDUID code gave the message; absent without.
  virtual std::optional<uint32_t> append(const std::string& path, const std::vector<Flag>& flags,
                                         const std::string& message) = 0;
  virtual IdleOutcome idle_wait(uint64_t seconds) = 0;
  // While held, a stop does not cut the exchanges short: the outcome of an
  // action already claimed from the queue is recorded before the stop is
  // honoured (the inactivity limit still bounds it).
  virtual void hold_stop(bool /*held*/) {}
  // True once the owner asked this connection's work to stop; callers look
  // before claiming more work.
  virtual bool stop_requested() const { return false; }
  // False once the session is gone (never connected, or dropped by a
  // timed-out or abandoned exchange); every operation then fails at once.
  virtual bool has_session() const = 0;
};

// Holds a transport's stop for the exchanges of one claimed action.
class StopHold {
 public:
  explicit StopHold(ImapTransport& transport) : transport_(transport) {
    transport_.hold_stop(true);
  }
  ~StopHold() { transport_.hold_stop(false); }
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
  ImapTransport& transport_;
};

}  // namespace ostrakon::imap
