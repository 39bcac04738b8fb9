// The JSON kept in action-queue rows: which messages an action applies to
// (ActionTarget of MsgRef), where a move goes (MovePayload), what emptying a
// folder removes beyond its refs (ExpungePayload) and everything
// the outbox needs to send or upload a message (SendPayload). Written as
// compact snake_case objects with every field; read strictly but in either
// the object or the array form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/strict.h"
#include "model/ids.h"

namespace ostrakon {

// One message as the server knew it when the action was made.
struct MsgRef {
  MessageId message_id;
  FolderId folder_id;
  std::string path;
  // Absent when the local row had no UID (not yet on the server).
  std::optional<uint32_t> uid;
  // The folder's UIDVALIDITY when the ref was taken, when known: a UID is
  // only meaningful with it, and a mailbox the server recreated reuses UIDs
  // for other mail. Written after "uid" only when present, so refs without
  // it keep their old form.
  std::optional<uint32_t> uidvalidity;

  friend bool operator==(const MsgRef&, const MsgRef&) = default;
};

json::Ordered to_json(const MsgRef& ref);
// Throws json::Error.
MsgRef msg_ref_from_json(const json::Value& v);

struct ActionTarget {
  std::vector<MsgRef> refs;

  // {"refs":[…]}; "{}" should writing ever fail.
  std::string to_json() const;
  // Lenient: any fault (bad JSON, wrong shape, no "refs") gives no refs.
  static ActionTarget from_json(std::string_view text);
  // Strict: a fault throws CoreError::Serialization.
  static ActionTarget read(std::string_view text);

  // (folder id text, mailbox name) → the UIDs of the refs that have one, in
  // ref order, duplicates kept: one IMAP command per folder.
  std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> by_folder() const;

  friend bool operator==(const ActionTarget&, const ActionTarget&) = default;
};

struct MovePayload {
  FolderId dest_folder_id;
  std::string dest_path;
  // The move clears a server copy that a newer upload or a send has
  // superseded (an old version of a draft): its ref names the draft the copy
  // belonged to, but the local row was not moved and is not the copy. Such a
  // move is no one's to supersede or undo, and the replay removes the copy
  // for good instead of moving it to the destination. Written only when
  // set, so other moves keep their old form.
  bool superseded_copy = false;

  std::string to_json() const;
  // Throws CoreError::Serialization.
  static MovePayload from_json(std::string_view text);

  friend bool operator==(const MovePayload&, const MovePayload&) = default;
};

// What emptying a folder removes on the server besides the refs of its
// rows: every message of the folder whose UID is below `uidnext`, the
// folder's UIDNEXT as its last sync stored it, so older mail outside the
// local window goes too while mail that arrived after that sync stays. Only
// while the folder still has `uidvalidity`.
struct ExpungePayload {
  FolderId folder_id;
  std::string path;
  uint32_t uidvalidity = 0;
  uint32_t uidnext = 0;

  std::string to_json() const;
  // "{}" (a row that names no range: only its refs go) is absent; any other
  // fault throws CoreError::Serialization.
  static std::optional<ExpungePayload> from_json(std::string_view text);

  friend bool operator==(const ExpungePayload&, const ExpungePayload&) = default;
};

// The payload of an expunge that finishes moves made by COPY on a server
// without MOVE: the refs name the originals, left in their folder flagged
// \Deleted with their copies made, and only they may go, never another
// message of the folder marked for deletion.
inline constexpr std::string_view kCopiedOriginalsPayload = R"({"copied_originals":true})";
// True for that payload.
bool names_copied_originals(std::string_view payload_json);

struct SendPayload {
  std::string envelope_from;
  std::vector<std::string> envelope_to;
  std::string mime_b64;
  int64_t send_after = 0;
  std::optional<std::string> sent_path;
  std::optional<std::string> drafts_path;
  std::optional<MsgRef> stale_draft;
  std::optional<MessageId> draft_message_id;
  std::optional<MessageId> optimistic_message_id;

  std::string to_json() const;
  // Throws CoreError::Serialization.
  static SendPayload from_json(std::string_view text);

  friend bool operator==(const SendPayload&, const SendPayload&) = default;
};

}  // namespace ostrakon
