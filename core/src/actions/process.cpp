#include "actions/process.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/enums.h"

namespace ostrakon::actions {
namespace {

// The messages some refs name.
class MessageSet {
 public:
  bool touches(const ActionTarget& target) const {
    return std::any_of(target.refs.begin(), target.refs.end(),
                       [&](const MsgRef& ref) { return ids_.contains(ref.message_id.text()); });
  }
  void add(const ActionTarget& target) {
    for (const auto& ref : target.refs) ids_.insert(ref.message_id.text());
  }
  void clear() { ids_.clear(); }
  bool empty() const { return ids_.empty(); }

 private:
  std::set<std::string> ids_;
};

// What one run of the queue keeps from row to row.
struct Run {
  imap::ImapTransport& transport;
  store::Store& store;
  const event::EventBus& events;
  uint32_t applied = 0;
  uint32_t failed = 0;
  // Messages with a change kept in order (a flag change) left for a later
  // pass: a newer change of theirs waits behind it, or the older one would
  // land last.
  MessageSet held_behind;
  // Such changes this run left pending without a failure: those that waited
  // for a UID, and those that waited behind them.
  std::set<std::string> waited_for_uid;
  std::set<std::string> waited_behind;
  // Messages a move of this run has carried to their new folder.
  MessageSet carried;
};

// The types whose op `wanted` picks, for a read of their pending rows only.
template <typename Pick>
std::vector<ActionType> types_where(Pick wanted) {
  std::vector<ActionType> out;
  for (size_t i = 0; i < EnumTexts<ActionType>::texts.size(); ++i) {
    const auto type = static_cast<ActionType>(i);
    if (wanted(op_of(type))) out.push_back(type);
  }
  return out;
}

// Nothing could be done yet: pending again, narrowed to what is still to do.
void record_deferred(Run& run, const Op& op, const Action& action, const ActionTarget& target,
                     const ApplyResult& result) {
  run.store.transaction([&](store::Conn&) {
    run.store.set_action_status(action.id, ActionStatus::Pending, std::nullopt);
    if (result.rest) run.store.set_action_target(action.id, result.rest->to_json());
  });
  if (op.keeps_message_order) {
    run.held_behind.add(result.rest ? *result.rest : target);
    run.waited_for_uid.insert(action.id.text());
  }
}

void record_done(Run& run, const Op& op, const Action& action, const ActionTarget& target,
                 const ApplyResult& result) {
  if (result.row_writes) {
    run.store.transaction([&](store::Conn&) {
      result.row_writes();
      run.store.set_action_status(action.id, ActionStatus::Done, std::nullopt);
    });
  } else {
    run.store.set_action_status(action.id, ActionStatus::Done, std::nullopt);
  }
  if (op.carries_messages) run.carried.add(target);
  run.events.emit(event::ActionApplied{action.id, true});
  ++run.applied;
}

void record_refused(Run& run, const Action& action, const ApplyResult& result) {
  const std::string message = result.error->display();
  spdlog::warn("queue: action {} not applied: {}", action.id.text(), message);
  run.store.set_action_status(action.id, ActionStatus::Failed, message);
  run.events.emit(event::ActionApplied{action.id, false});
  ++run.failed;
}

// One more failed attempt: pending again, or failed at the last one.
void record_failed(Run& run, const Op& op, const Action& action, const ActionTarget& target,
                   const ApplyResult& result) {
  const std::string message = result.error->display();
  const int32_t attempts = run.store.transaction([&](store::Conn&) {
    const int32_t n = run.store.bump_action_attempt(action.id);
    if (n < kMaxAttempts) {
      run.store.set_action_status(action.id, ActionStatus::Pending, message);
      if (op.keeps_message_order) run.held_behind.add(target);
      return n;
    }
    run.store.set_action_status(action.id, ActionStatus::Failed, message);
    // As the row now stands: refs a move by COPY has carried are no longer
    // in it.
    if (op.gave_up) op.gave_up(run.store, run.store.get_action(action.id).value_or(action));
    return n;
  });
  if (attempts < kMaxAttempts) return;
  run.events.emit(event::ActionApplied{action.id, false});
  run.events.emit(
      event::Error{fmt::format("Действие не выполнено после {} попыток: {}", attempts, message)});
  ++run.failed;
}

// Claims and replays one row; false when an undo withdrew it first.
bool replay_row(Run& run, const Action& action, const ActionTarget& target) {
  if (!run.store.claim_pending_action(action.id)) return false;
  const Op& op = op_of(action.action_type);
  const ApplyResult result = [&] {
    // A claimed row is finished, not left in flight by the stop.
    imap::StopHold hold(run.transport);
    return op.replay(run.transport, run.store, action, target);
  }();
  switch (result.kind) {
    case ApplyResult::Kind::Deferred:
      record_deferred(run, op, action, target, result);
      break;
    case ApplyResult::Kind::Done:
      record_done(run, op, action, target, result);
      break;
    case ApplyResult::Kind::Refused:
      record_refused(run, action, result);
      break;
    case ApplyResult::Kind::Failed:
      record_failed(run, op, action, target, result);
      break;
  }
  return true;
}

// The account's due rows, oldest first; a change kept in order waits behind
// an older one of its messages this run left pending.
void replay_due(Run& run, const AccountId& account_id, int64_t now) {
  const auto replayed = types_where([](const Op& op) { return op.replayed; });
  for (const auto& action : run.store.pending_actions_of(account_id, replayed)) {
    const Op& op = op_of(action.action_type);
    // Whatever started this pass, the toast may still take the move back.
    if (op.held(action, now)) continue;
    // A stopped loop claims nothing more; the rows stay pending.
    if (run.transport.stop_requested()) break;
    const ActionTarget target = ActionTarget::from_json(action.target_json);
    if (op.keeps_message_order && run.held_behind.touches(target)) {
      // Its other messages now have a change left behind too.
      run.held_behind.add(target);
      run.waited_behind.insert(action.id.text());
      continue;
    }
    replay_row(run, action, target);
  }
}

// A message read and then moved before the move was replayed had no UID
// when its flag change came up; the move has just given it one. Stored
// now, before the folder walk reads the destination, the change is not
// overwritten there by the flags the server still has.
void retry_given_uids(Run& run, const AccountId& account_id) {
  if (run.carried.empty() || run.waited_for_uid.empty() || run.transport.stop_requested()) return;
  run.held_behind.clear();
  const auto ordered = types_where([](const Op& op) { return op.keeps_message_order; });
  for (const auto& action : run.store.pending_actions_of(account_id, ordered)) {
    if (run.transport.stop_requested()) break;
    const ActionTarget target = ActionTarget::from_json(action.target_json);
    const std::string& id = action.id.text();
    // Whatever failed or came in during this run keeps its newer changes
    // behind it until the next pass, and so does a change still waiting
    // for a message no move of this run has carried.
    const bool retry = !run.held_behind.touches(target) &&
                       (run.waited_behind.contains(id) ||
                        (run.waited_for_uid.contains(id) && run.carried.touches(target)));
    if (!retry) {
      run.held_behind.add(target);
      continue;
    }
    replay_row(run, action, target);
  }
}

}  // namespace

ApplyResult apply_one(imap::ImapTransport& transport, store::Store& store, const Action& action,
                      const ActionTarget& target) {
  return op_of(action.action_type).replay(transport, store, action, target);
}

std::pair<uint32_t, uint32_t> process_queue(imap::ImapTransport& transport, store::Store& store,
                                            const event::EventBus& events,
                                            const AccountId& account_id, int64_t now) {
  Run run{transport, store, events};
  replay_due(run, account_id, now);
  retry_given_uids(run, account_id);
  if (run.applied > 0 || run.failed > 0) {
    spdlog::info("queue: применено к серверу {}, не удалось {}", run.applied, run.failed);
  }
  return {run.applied, run.failed};
}

}  // namespace ostrakon::actions
