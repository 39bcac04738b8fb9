// Operations on the `action_queue` table, on the locked connection: the
// queued local changes and the outbox. The store keeps the rows and guards
// their state changes; what an action does and when it is retried is the
// callers' business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// Fills an Action from a `SELECT *` row by column name.
Action row_to_action(const Row& row);

// Fails with the primary-key violation when the id exists.
void enqueue_action(Conn& conn, const Action& action);
// Every account's pending actions, oldest first.
std::vector<Action> pending_actions(Conn& conn);
// Sends not yet done (pending, in flight, failed), newest first.
std::vector<Action> list_outbox(Conn& conn);
int64_t outbox_count(Conn& conn);
// pending → in_flight; false when the row is in any other state or absent.
bool claim_pending_action(Conn& conn, const ActionId& id);
// Any state → `status` with `error` as last_error; done stamps confirmed_at.
// NotFound "action <id>" when no row has the id.
void set_action_status(Conn& conn, const ActionId& id, ActionStatus status,
                       const std::optional<std::string>& error);
// Pending rows only; silently nothing otherwise.
void set_action_target(Conn& conn, const ActionId& id, const std::string& target_json);
// In-flight rows only: the replay narrowing the row it has claimed to what
// is still to do.
void set_claimed_action_target(Conn& conn, const ActionId& id, const std::string& target_json);
// The new attempt count; NotFound when no row has the id.
int32_t bump_action_attempt(Conn& conn, const ActionId& id);
bool delete_failed_action(Conn& conn, const ActionId& id);
// Back to pending with no attempts and no error, whatever the state;
// NotFound when no row has the id.
void reset_action_for_retry(Conn& conn, const ActionId& id);
// The statuses of the account's uploads (append_draft) of draft `draft_id`,
// whatever their state, oldest first.
std::vector<ActionStatus> draft_upload_statuses(Conn& conn, const AccountId& account_id,
                                                const MessageId& draft_id);
// At start-up, before anything replays: in-flight rows are what a crash left
// between a claim and its outcome. Sends become failed (the message may have
// gone out; only the user may send it again), every other row goes back to
// pending with its attempts kept. One transaction; the ids changed, oldest
// first.
std::vector<ActionId> reset_interrupted_actions(Conn& conn);

// How long a done row stays. No reader in the engine needs one once it is
// done (the outbox, undo, retry, cancel and discard look at pending, in
// flight and failed rows only), save a draft upload whose draft row has not
// yet met its server copy; a week leaves what the queue did recently to look
// back on when something went wrong, without every action piling up.
inline constexpr int64_t kFinishedActionRetentionMs = 7LL * 24 * 60 * 60 * 1000;

// A done send keeps its message bytes (the payload's mime_b64, which may be
// most of the row) only until its Sent copy is filed: afterwards nothing
// sends or files it again. Empties them in a done send's payload; false when
// the row is not a done send, its payload does not read, or it had none.
bool forget_sent_message(Conn& conn, const ActionId& id);
// Deletes the done rows confirmed kFinishedActionRetentionMs or longer
// before `now`, except a done draft upload whose draft row has no UID yet
// (a flag change of that draft waits for the copy the upload left). Pending,
// in-flight and failed rows are never touched. Answers the rows deleted.
int64_t purge_finished_actions(Conn& conn, int64_t now);

// The last_error of a send a crash interrupted.
inline constexpr const char* kInterruptedSendError =
    "invalid argument: outbox: sending was interrupted; the message may have been sent";

}  // namespace ostrakon::store
