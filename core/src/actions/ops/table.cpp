#include "actions/local.h"
#include "actions/op.h"
#include "actions/ops/expunge.h"
#include "actions/ops/flag.h"
#include "actions/ops/move.h"

namespace ostrakon::actions {
namespace {

// A copy has nothing to do on the server.
ApplyResult nothing_to_do(imap::ImapTransport&, store::Store&, const Action&, const ActionTarget&) {
  return ApplyResult{};
}

// Sends and draft uploads are the outbox's: the queue's replay leaves them,
// and an undo of one reverts nothing here.
ApplyResult left_to_outbox(imap::ImapTransport&, store::Store&, const Action&,
                           const ActionTarget&) {
  return ApplyResult{ApplyResult::Kind::Deferred, std::nullopt};
}

// A delete is replayed and held as the move to Trash it is; its undo
// puts no row back (rows an expunge removed stay removed).
Op delete_op() {
  Op op = move_ops::op();
  op.undo = only_recompute;
  return op;
}

}  // namespace

// A switch without default: the compiler names a type left without its op.
const Op& op_of(ActionType type) {
  static const Op flag = flag_ops::op();
  static const Op move = move_ops::op();
  static const Op copy{.replay = nothing_to_do};
  static const Op del = delete_op();
  static const Op outbox{.replayed = false, .replay = left_to_outbox};
  static const Op expunge = expunge_ops::op();
  switch (type) {
    case ActionType::MarkSeen:
    case ActionType::MarkUnseen:
    case ActionType::Flag:
    case ActionType::Unflag:
      return flag;
    case ActionType::Move:
      return move;
    case ActionType::Copy:
      return copy;
    case ActionType::Delete:
      return del;
    case ActionType::AppendDraft:
    case ActionType::Send:
      return outbox;
    case ActionType::Expunge:
      return expunge;
  }
  return outbox;  // not reached: every enumerator has its case
}

std::vector<ConversationId> recompute_undone(const Undo& undo) {
  std::vector<MessageId> ids;
  for (const auto& ref : undo.target.refs) ids.push_back(ref.message_id);
  const auto conversations = touched_conversations(undo.store, ids);
  recompute_on(undo.conn, conversations, undo.self);
  return conversations;
}

}  // namespace ostrakon::actions
