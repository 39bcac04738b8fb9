// The local side of the user's changes: flags, moves to a special folder,
// emptying a folder (each in its type's file under actions/ops/), undo, pin
// and mute. Each change is made to the local rows at once and, where the
// server must follow, recorded as one row of the action queue that the
// replay later carries out.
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

#include "actions/op.h"
#include "actions/ops/expunge.h"
#include "actions/ops/flag.h"
#include "actions/ops/move.h"
#include "drafts/uploads.h"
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

// On the action's own open transaction: a savepoint per conversation would
// add nothing, since any failure rolls the whole action back.
void recompute_on(store::Conn& conn, const std::vector<ConversationId>& conversations,
                  const identity::SelfSet& self);

// A move to Trash removes a draft still waiting for its upload instead of
// moving it; the drafts module knows which.
using drafts::hard_delete_pending_drafts;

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
