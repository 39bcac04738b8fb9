/*
 * Folds one correspondent into another in a single transaction: both identities are checked,
 * messages move to the surviving conversation, then addresses move and the emptied identity goes.
 */
#include "grouping/merge.h"

#include "error/core_error.h"
#include "grouping/conversation.h"
#include "store/conversations.h"
#include "store/identities.h"
#include "store/messages.h"

namespace ostrakon::grouping {

void merge_identities(store::Store& store, const IdentityId& from, const IdentityId& into,
                      const std::string& group, const identity::SelfSet& self) {
  if (from == into) throw CoreError::invalid_argument("cannot merge identity into itself");
  store.transaction([&](store::Conn& c) {
    // Both sides are checked before the first write, so a refused merge has changed nothing.
    for (const auto* id : {&from, &into}) {
      auto identity = store::get_identity(c, *id);
      if (identity && identity->is_self) {
        throw CoreError::invalid_argument(
            "cannot merge self identity (invariant #6: self-set never becomes a regular contact)");
      }
    }
    if (auto target = store::get_identity(c, into)) {
      target->manual_merge_group = group;
      store::upsert_identity(c, *target);
    }
    if (auto source = store::conversation_for_identity(c, from)) {
      auto target = store::conversation_for_identity(c, into);
      // An existing conversation of into keeps its own pinned and muted flags; only a newly
      // created one takes them from the source.
      if (!target) {
        Conversation created;
        created.id = ConversationId::generate();
        created.identity_id = into;
        created.last_message_at = source->last_message_at;
        created.snippet = source->snippet;
        created.pinned = source->pinned;
        created.muted = source->muted;
        created.is_mailing_list = source->is_mailing_list;
        // Stored before the reassignment below, which needs this conversation's id to point at.
        store::upsert_conversation(c, created);
        target = created;
      }
      store::reassign_messages_conversation(c, source->id, target->id);
      // Against into's addresses before from's join them, as the list has
      // always counted a merged conversation's extra participants.
      recompute_conversation_aggregates(c, target->id, self);
    }
    // Addresses move before the delete, so none still names from when its identity row goes.
    store::reassign_addresses(c, from, into);
    store::delete_identity(c, from);
  });
}

}  // namespace ostrakon::grouping
