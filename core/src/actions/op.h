// One record per action type: how the replay carries a claimed row of that
// type out on the server, whether it waits for the undo first, how the
// queue's run orders and finishes it, and how an undo reverts its local
// change. The local change itself is made by the type's own operation in
// actions/ops/. A new type needs its ops file and its row in op_of.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "identity/self_set.h"
#include "imap/transport.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

// The UIDs to act on in one server folder. `uidvalidity` is the folder's
// UIDVALIDITY the UIDs belong to (absent when unknown): after SELECT a
// server that answers another value has recreated the mailbox, and the UIDs
// now name other mail.
struct FolderGroup {
  FolderId folder_id;
  std::string path;
  std::optional<uint32_t> uidvalidity;
  std::vector<uint32_t> uids;

  friend bool operator==(const FolderGroup&, const FolderGroup&) = default;
};

// Local row writes that a server's answer calls for (the UIDs a move gave).
using RowWrites = std::function<void()>;

struct ApplyResult {
  enum class Kind : uint8_t {
    Done,
    // Nothing could be done yet: back to pending, no attempt counted.
    Deferred,
    // A failure that counts as an attempt.
    Failed,
    // Nothing may ever be done (every ref's mailbox was recreated): failed
    // at once.
    Refused,
  };
  Kind kind = Kind::Done;
  std::optional<CoreError> error;  // Failed and Refused
  // Deferred after part of the action was carried out: the refs still to
  // do, which become the row's target.
  std::optional<ActionTarget> rest;
  // Done: writes still to make, in the same commit as the done status.
  RowWrites row_writes;
};

// What an undo reverts, inside its transaction: the action withdrawn, and
// the messages its refs name.
struct Undo {
  store::Conn& conn;
  store::Store& store;
  const identity::SelfSet& self;
  const Action& action;
  const ActionTarget& target;
};

// The conversations of the messages the undone action names, recomputed.
std::vector<ConversationId> recompute_undone(const Undo& undo);

// The steps of a type that has nothing more to do there: due at once, and
// undone by recomputing the conversations its messages are in.
inline bool never_held(const Action&, int64_t) { return false; }
inline void only_recompute(const Undo& undo) { recompute_undone(undo); }

struct Op {
  // Carried out by the queue's replay; the outbox's rows are not.
  bool replayed = true;
  // One message's changes of this type land on the server in the order
  // they were made: a newer one waits behind an older one left pending.
  bool keeps_message_order = false;
  // Done, it has given its messages their place (and UID) in another folder.
  bool carries_messages = false;
  // Replays one claimed action. Transport and parse failures come back as
  // Failed; store failures throw.
  ApplyResult (*replay)(imap::ImapTransport& transport, store::Store& store, const Action& action,
                        const ActionTarget& target) = nullptr;
  // True while the replay must still leave the action to its undo at `now`.
  bool (*held)(const Action& action, int64_t now) = never_held;
  // Reverts the local change of a withdrawn action and recomputes the
  // conversations it touched.
  void (*undo)(const Undo& undo) = only_recompute;
  // After the last attempt failed, in the same transaction as the failed
  // status; the row as it now stands. None: nothing to put back.
  void (*gave_up)(store::Store& store, const Action& action) = nullptr;
};

// Never fails: every type has its record.
const Op& op_of(ActionType type);

}  // namespace ostrakon::actions
