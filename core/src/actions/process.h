// Replay of the action queue to the IMAP server: right after a pass has
// connected, each pending action of the account, oldest first, is claimed,
// carried out folder by folder by its type's op (actions/op.h), and marked
// done, put back for a later pass, or failed at its fifth failure. Sends
// and draft uploads are the outbox's.
//
// Runs on the account loop's thread without the engine lock; the claim
// (pending → in flight) is what decides against a concurrent undo.
#pragma once

#include <cstdint>
#include <utility>

#include "actions/op.h"
#include "actions/ops/flag.h"
#include "actions/ops/move.h"
#include "event/event.h"
#include "imap/transport.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

// How many failures mark an action failed.
inline constexpr int32_t kMaxAttempts = 5;

// Replays one claimed action by its type's op.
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
