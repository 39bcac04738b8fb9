// Moves: the person's moves to a special folder and back, each made on the
// rows at once and queued as one move from where the server still holds the
// messages, which the replay carries out once the undo's window is over.
// Also the clean-up of a draft's superseded server copy, queued as a move
// that no undo or later move touches.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "actions/op.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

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

// Moves the rows into the account's folder of `target` and queues one move
// from where the server still holds them.
ActionId apply_move_to_special(store::Store& store, const event::EventBus& events,
                               const identity::SelfSet& self, const AccountId& account_id,
                               const std::vector<MessageId>& ids, SpecialUse target, int64_t now);

// Moves each message back the way it came: to the folder it was in when it
// was moved to Trash or Junk, or to the Inbox when that is unknown or gone;
// one move per destination, in the order of each one's first message.
std::vector<ActionId> apply_way_back(store::Store& store, const event::EventBus& events,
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

namespace move_ops {
// The op record of move and of delete (a move to Trash, as older versions
// queued it).
Op op();
}  // namespace move_ops

}  // namespace ostrakon::actions
