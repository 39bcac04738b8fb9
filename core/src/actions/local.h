// The local side of the user's changes: flags, moves to a special folder,
// emptying a folder, undo, pin and mute. Each change is made to the local
// rows at once and, where the server must follow, recorded as one row of the
// action queue that the replay later carries out.
//
// Every operation that changes rows runs as one store transaction: a failure
// or a crash leaves the rows as they were, and the events go out only after
// the commit. Operations throw CoreError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

// Where the server holds each readable message now (folder, path, UID and
// the folder's UIDVALIDITY when known), in the given order, one ref per
// occurrence. Unreadable messages are left out; never fails.
ActionTarget capture_refs(store::Store& store, const std::vector<MessageId>& ids);

// Inserts a pending row created and applied locally at `now`.
ActionId enqueue(store::Store& store, const AccountId& account_id, ActionType type,
                 const ActionTarget& target, const std::string& payload_json, int64_t now);

// The conversations of the readable messages, each once.
std::vector<ConversationId> touched_conversations(store::Store& store,
                                                  const std::vector<MessageId>& ids);

// True for a draft saved here that the server has no copy of yet: no UID,
// in its account's Drafts folder, and no upload of it done or under way
// (or a newer one still queued). Its flags go up with its upload, so a
// change of them has nothing to wait for on the server. False when the store
// cannot tell.
bool has_no_server_copy(store::Store& store, const Message& message);

// Sets (`on`) or clears seen or flagged on the messages and queues
// mark_seen, mark_unseen, flag or unflag. Messages the server has no copy
// of are changed here only; a change of nothing else is queued done.
ActionId apply_flag(store::Store& store, const event::EventBus& events,
                    const identity::SelfSet& self, const AccountId& account_id,
                    const std::vector<MessageId>& ids, Flag flag, bool on, int64_t now);

// Moves the rows into the account's folder of `target` and queues one move
// from where the server still holds them.
ActionId apply_move_to_special(store::Store& store, const event::EventBus& events,
                               const identity::SelfSet& self, const AccountId& account_id,
                               const std::vector<MessageId>& ids, SpecialUse target, int64_t now);

// Moves each message back to the folder it was in when it was moved to
// Trash or Junk, or to the Inbox when that is unknown or gone; one move per
// destination, in the order of each one's first message.
std::vector<ActionId> apply_move_back(store::Store& store, const event::EventBus& events,
                                      const identity::SelfSet& self, const AccountId& account_id,
                                      const std::vector<MessageId>& ids, int64_t now);

// True for a move that clears a superseded server copy of a draft rather
// than carrying out one of the user's moves.
bool clears_superseded_copy(const Action& action);

// Takes the messages out of the account's older pending moves and answers,
// per message, the location the oldest of them recorded (the server's copy).
// Clean-ups of superseded copies are left alone: the copy they clear is not
// where the message is.
std::map<MessageId, MsgRef> supersede_pending_moves(store::Store& store,
                                                    const AccountId& account_id,
                                                    const std::vector<MessageId>& ids);

// Removes local drafts whose upload is still pending, with that upload; a
// server copy the upload was to replace is queued for its clean-up. The ids
// not removed, in order.
std::vector<MessageId> hard_delete_pending_drafts(store::Store& store,
                                                  const event::EventBus& events,
                                                  const identity::SelfSet& self,
                                                  const AccountId& account_id,
                                                  const std::vector<MessageId>& ids, int64_t now);

// Deletes the folder's local rows and queues one expunge of what the server
// holds: the rows' server copies and every message below the folder's stored
// UIDNEXT; none when the server holds nothing of it.
std::optional<ActionId> apply_empty_folder(store::Store& store, const event::EventBus& events,
                                           const identity::SelfSet& self,
                                           const AccountId& account_id, const FolderId& folder_id,
                                           int64_t now);

// Withdraws a pending action and reverts its local change; false when the
// action is absent or no longer pending (the replay has it).
bool undo_action(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                 const ActionId& id);

void set_pin(store::Store& store, const ConversationId& id, bool pinned);
// Sets the conversation's muted flag and rewrites the mutedAddresses setting
// from every muted conversation. No event.
void set_mute(store::Store& store, const ConversationId& id, bool muted);

// The display name of a special use ("Archive", "Trash", …).
std::string_view special_use_display(SpecialUse use);

}  // namespace ostrakon::actions
