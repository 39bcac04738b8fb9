/*
 * Moves rows of the action_queue table between pending, in_flight, failed and done, and reads them
 * back for replay and the outbox. The free functions run SQL on a connection they are given. The
 * Store methods take the store's lock and forward to them. The guarded changes name the state they
 * expect in their WHERE clause, so a row in another state is left alone and the count of changed
 * rows tells whether the step happened.
 */
#include "store/queue.h"

#include "model/action.h"
#include "store/store.h"

namespace ostrakon::store {
namespace {

CoreError action_not_found(const ActionId& id) {
  return CoreError::not_found("action " + id.text());
}

}  // namespace

// Reads all eleven columns, so it only fits queries that select the whole row; narrower ones bring
// their own reader, as draft_upload_statuses does.
Action row_to_action(const Row& row) {
  Action a;
  a.id = row.id<ActionId>("id");
  a.account_id = row.id<AccountId>("account_id");
  a.action_type = row.enumeration<ActionType>("type");
  a.target_json = row.text("target_json");
  a.payload_json = row.text("payload_json");
  a.status = row.enumeration<ActionStatus>("status");
  a.attempts = row.integer<int32_t>("attempts");
  a.last_error = row.opt_text("last_error");
  a.created_at = row.i64("created_at");
  a.applied_locally_at = row.opt_i64("applied_locally_at");
  a.confirmed_at = row.opt_i64("confirmed_at");
  return a;
}

void enqueue_action(Conn& conn, const Action& a) {
  // Values bind by position, so the argument order has to follow the column list.
  conn.execute(
      "INSERT INTO action_queue (id, account_id, type, target_json, payload_json, status, "
      "attempts, last_error, created_at, applied_locally_at, confirmed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      a.id, a.account_id, a.action_type, a.target_json, a.payload_json, a.status, a.attempts,
      a.last_error, a.created_at, a.applied_locally_at, a.confirmed_at);
}

std::vector<Action> pending_actions(Conn& conn) {
  // The rowid breaks ties, so actions with the same created_at still come out in a fixed order.
  return conn.query_all(
      "SELECT * FROM action_queue WHERE status = 'pending' ORDER BY created_at ASC, rowid ASC",
      row_to_action);
}

std::vector<Action> list_outbox(Conn& conn) {
  return conn.query_all(
      "SELECT * FROM action_queue WHERE type = 'send' AND status != 'done' "
      "ORDER BY created_at DESC",
      row_to_action);
}

int64_t outbox_count(Conn& conn) {
  // COUNT(*) without GROUP BY yields one row even for an empty table, so the result can be
  // dereferenced. The condition must stay the same as in list_outbox, or the count and the list
  // disagree.
  return *conn.query_one(
      "SELECT COUNT(*) FROM action_queue WHERE type = 'send' AND status != 'done'",
      [](const Row& r) { return r.i64_at(0); });
}

bool claim_pending_action(Conn& conn, const ActionId& id) {
  // Test and change are one statement, so of two claims on the same row the second finds it
  // in_flight, changes nothing and gets false.
  return conn.execute(
             "UPDATE action_queue SET status = 'in_flight' WHERE id = ?1 AND status = 'pending'",
             id) == 1;
}

void set_action_status(Conn& conn, const ActionId& id, ActionStatus status,
                       const std::optional<std::string>& error) {
  // last_error is overwritten on every call, so an earlier text does not survive. confirmed_at
  // changes only for done; any other status keeps the stamp already there.
  auto changed = conn.execute(
      "UPDATE action_queue SET status = ?2, last_error = ?3, "
      "confirmed_at = CASE WHEN ?2 = 'done' THEN ?4 ELSE confirmed_at END WHERE id = ?1",
      id, status, error, now_millis());
  // SQLite counts the rows the WHERE clause matched, even if their values stay the same, so zero
  // means that the id is absent.
  if (changed == 0) throw action_not_found(id);
}

void set_action_target(Conn& conn, const ActionId& id, const std::string& target_json) {
  conn.execute("UPDATE action_queue SET target_json = ?2 WHERE id = ?1 AND status = 'pending'", id,
               target_json);
}

void set_claimed_action_target(Conn& conn, const ActionId& id, const std::string& target_json) {
  conn.execute("UPDATE action_queue SET target_json = ?2 WHERE id = ?1 AND status = 'in_flight'",
               id, target_json);
}

int32_t bump_action_attempt(Conn& conn, const ActionId& id) {
  if (conn.execute("UPDATE action_queue SET attempts = attempts + 1 WHERE id = ?1", id) == 0) {
    throw action_not_found(id);
  }
  // The update above matched a row, so this read finds it and yields the count after the
  // increment.
  return *conn.query_one(
      "SELECT attempts FROM action_queue WHERE id = ?1",
      [](const Row& r) { return r.integer<int32_t>("attempts"); }, id);
}

bool delete_failed_action(Conn& conn, const ActionId& id) {
  return conn.execute("DELETE FROM action_queue WHERE id = ?1 AND status = 'failed'", id) > 0;
}

void reset_action_for_retry(Conn& conn, const ActionId& id) {
  // confirmed_at and applied_locally_at keep their values.
  auto changed = conn.execute(
      "UPDATE action_queue SET status = 'pending', attempts = 0, last_error = NULL WHERE id = ?1",
      id);
  if (changed == 0) throw action_not_found(id);
}

std::vector<ActionStatus> draft_upload_statuses(Conn& conn, const AccountId& account_id,
                                                const MessageId& draft_id) {
  // CASE fixes the order of evaluation, which a plain AND would not: json_extract raises an error
  // on malformed JSON. Without an ELSE the result is NULL, which equals no draft id, so the row is
  // skipped.
  return conn.query_all(
      "SELECT status FROM action_queue WHERE account_id = ?1 AND type = 'append_draft' "
      // A payload that is not JSON names no draft (and must not fail the read).
      "AND CASE WHEN json_valid(payload_json) "
      "THEN json_extract(payload_json, '$.draft_message_id') END = ?2 "
      "ORDER BY created_at ASC, rowid ASC",
      [](const Row& r) { return r.enumeration<ActionStatus>("status"); }, account_id, draft_id);
}

bool forget_sent_message(Conn& conn, const ActionId& id) {
  // Read and rewrite share one transaction, so the payload written back derives from the one just
  // read.
  return transaction(conn, [&](Conn& c) {
    const auto payload_json = c.query_one(
        "SELECT payload_json FROM action_queue WHERE id = ?1 AND type = 'send' AND status = "
        "'done'",
        [](const Row& r) { return r.text("payload_json"); }, id);
    if (!payload_json) return false;
    SendPayload payload;
    try {
      payload = SendPayload::from_json(*payload_json);
    } catch (const CoreError&) {
      return false;  // left as it is: what does not read is no one's to rewrite
    }
    // A second call for the same action ends here with false and writes nothing.
    if (payload.mime_b64.empty()) return false;
    payload.mime_b64.clear();
    c.execute("UPDATE action_queue SET payload_json = ?2 WHERE id = ?1", id, payload.to_json());
    return true;
  });
}

int64_t purge_finished_actions(Conn& conn, int64_t now) {
  // With now = 1,000,000,000 the cutoff is 1,000,000,000 - 604,800,000 = 395,200,000: a row
  // confirmed at exactly that moment goes, one confirmed a millisecond later stays. A NULL
  // confirmed_at fails the comparison, so that row stays too. A done upload with an unreadable
  // payload matches no message and is deleted like other rows.
  return conn.execute(
      "DELETE FROM action_queue WHERE status = 'done' AND confirmed_at <= ?1 "
      "AND NOT (type = 'append_draft' AND EXISTS (SELECT 1 FROM messages m "
      "WHERE m.account_id = action_queue.account_id AND m.uid IS NULL AND m.id = "
      // A payload that is not JSON names no draft (and must not fail the purge).
      "CASE WHEN json_valid(action_queue.payload_json) "
      "THEN json_extract(action_queue.payload_json, '$.draft_message_id') END))",
      now - kFinishedActionRetentionMs);
}

std::vector<ActionId> reset_interrupted_actions(Conn& conn) {
  return transaction(conn, [](Conn& c) {
    // The ids are collected first, because after the updates no row is in_flight any more.
    auto ids = c.query_all(
        "SELECT id FROM action_queue WHERE status = 'in_flight' ORDER BY created_at ASC, rowid ASC",
        [](const Row& r) { return ActionId(r.text_at(0)); });
    // Sends must be taken out before the general update below, which would otherwise make them
    // pending and let them go out again. With an interrupted send A and draft upload B, A ends
    // failed, B pending, and both ids are returned.
    c.execute(
        "UPDATE action_queue SET status = 'failed', last_error = ?1 "
        "WHERE status = 'in_flight' AND type = 'send'",
        std::string(kInterruptedSendError));
    c.execute("UPDATE action_queue SET status = 'pending' WHERE status = 'in_flight'");
    return ids;
  });
}

// In this and the following methods the lock is held until the call has returned its result. The
// store:: prefix is needed because the member's name hides the free function.
bool Store::forget_sent_message(const ActionId& id) {
  auto held = lock();
  return store::forget_sent_message(*conn_, id);
}
int64_t Store::purge_finished_actions(int64_t now) {
  auto held = lock();
  return store::purge_finished_actions(*conn_, now);
}
std::vector<ActionStatus> Store::draft_upload_statuses(const AccountId& account_id,
                                                       const MessageId& draft_id) {
  auto held = lock();
  return store::draft_upload_statuses(*conn_, account_id, draft_id);
}
void Store::enqueue_action(const Action& action) {
  auto held = lock();
  store::enqueue_action(*conn_, action);
}
std::vector<Action> Store::pending_actions() {
  auto held = lock();
  return store::pending_actions(*conn_);
}
std::vector<Action> Store::list_outbox() {
  auto held = lock();
  return store::list_outbox(*conn_);
}
int64_t Store::outbox_count() {
  auto held = lock();
  return store::outbox_count(*conn_);
}
bool Store::claim_pending_action(const ActionId& id) {
  auto held = lock();
  return store::claim_pending_action(*conn_, id);
}
void Store::set_action_status(const ActionId& id, ActionStatus status,
                              const std::optional<std::string>& error) {
  auto held = lock();
  store::set_action_status(*conn_, id, status, error);
}
void Store::set_action_target(const ActionId& id, const std::string& target_json) {
  auto held = lock();
  store::set_action_target(*conn_, id, target_json);
}
void Store::set_claimed_action_target(const ActionId& id, const std::string& target_json) {
  auto held = lock();
  store::set_claimed_action_target(*conn_, id, target_json);
}
// One lock spans both the increment and the read, so the number returned belongs to this call.
int32_t Store::bump_action_attempt(const ActionId& id) {
  auto held = lock();
  return store::bump_action_attempt(*conn_, id);
}
bool Store::delete_failed_action(const ActionId& id) {
  auto held = lock();
  return store::delete_failed_action(*conn_, id);
}
void Store::reset_action_for_retry(const ActionId& id) {
  auto held = lock();
  store::reset_action_for_retry(*conn_, id);
}
// Only the status is looked at, so a claim still being worked on would be reset like an abandoned
// one; call it before any action is claimed.
std::vector<ActionId> Store::reset_interrupted_actions() {
  auto held = lock();
  return store::reset_interrupted_actions(*conn_);
}

}  // namespace ostrakon::store
