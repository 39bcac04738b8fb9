// Changes of the seen and flagged flags: made on the rows at once, queued as
// mark_seen, mark_unseen, flag or unflag, and stored on the server by the
// replay where each message is by then. One message's changes reach the
// server in the order they were made.
#pragma once

#include <cstdint>
#include <vector>

#include "actions/op.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

// Sets (`on`) or clears seen or flagged on the messages and queues
// mark_seen, mark_unseen, flag or unflag. Messages the server has no copy
// of are changed here only; a change of nothing else is queued done.
ActionId apply_flag(store::Store& store, const event::EventBus& events,
                    const identity::SelfSet& self, const AccountId& account_id,
                    const std::vector<MessageId>& ids, Flag flag, bool on, int64_t now);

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

namespace flag_ops {
// The op record of the four flag change types.
Op op();
}  // namespace flag_ops

}  // namespace ostrakon::actions
