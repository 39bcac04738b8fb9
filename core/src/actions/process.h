// Replay of the action queue to the IMAP server: right after a pass has
// connected, each pending action of the account, oldest first, is claimed,
// carried out folder by folder, and marked done, put back for a later pass,
// or failed at its fifth failure. Sends and draft uploads are the outbox's.
//
// Runs on the account loop's thread without the engine lock; the claim
// (pending → in flight) is what decides against a concurrent undo.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/core_error.h"
#include "event/event.h"
#include "imap/transport.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

// How many failures mark an action failed.
inline constexpr int32_t kMaxAttempts = 5;

// A move is offered for undo as long as the list's toast stays up.
inline constexpr int64_t kUndoWindowMs = 4'000;
// Beyond that window: the toast appears a moment after the move was queued,
// and the undo still has its way to the store to make.
inline constexpr int64_t kUndoGraceMs = 500;

// When the replay may first take up a move queued at `created_at`.
int64_t undo_hold_ends(int64_t created_at);
// True for a move (or delete) the replay must still leave for its undo at
// `now`; every other action is due at once.
bool held_for_undo(const Action& action, int64_t now);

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

struct ResolvedGroups {
  // In the order of the refs that opened them.
  std::vector<FolderGroup> groups;
  // A message still exists locally but has no UID yet (its move has not
  // been synced back): the action must wait for it.
  bool waiting = false;
  // The refs of those messages, in target order.
  ActionTarget unresolved;
};

// The groups from where the messages are now; refs whose message is gone
// are left out. Never fails.
ResolvedGroups resolve_current_by_folder(store::Store& store, const ActionTarget& target);

// Adds or removes one flag in every group. False when a group was passed
// over because its mailbox changed UIDVALIDITY (the action must wait for the
// folder to be rebuilt); the other groups are stored.
bool flag_op(imap::ImapTransport& transport, const std::vector<FolderGroup>& groups,
             imap::StoreMode op, Flag flag);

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

// Replays one claimed action. Transport and parse failures come back as
// Failed; store failures throw.
ApplyResult apply_one(imap::ImapTransport& transport, store::Store& store, const Action& action,
                      const ActionTarget& target);

// (applied, failed). A move still held for its undo at `now` (ms) is left
// pending, unclaimed, and so is a flag change of a message whose older flag
// change this run left pending: each message's changes land in their order.
// A flag change carried out for some of its messages keeps only the others
// as its target. A flag change that waited for a UID a move of the same run
// then gave is tried once more at the end, with the changes behind it, so
// it reaches the server before the folder walk reads the destination. A
// store failure on claim, status or attempt ends the
// run with that error; a row then left in flight is recovered at the next
// start (Store::reset_interrupted_actions).
std::pair<uint32_t, uint32_t> process_queue(imap::ImapTransport& transport, store::Store& store,
                                            const event::EventBus& events,
                                            const AccountId& account_id,
                                            int64_t now = now_millis());

}  // namespace ostrakon::actions
