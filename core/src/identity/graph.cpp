#include "identity/graph.h"

#include "grouping/conversation.h"
#include "identity/normalize.h"
#include "identity/avatar.h"
#include "identity/normalize.h"
#include "store/conversations.h"
#include "store/identities.h"
#include "store/messages.h"

namespace ostrakon::identity {
namespace {

// A new identity for a canonical address: named by the display name when it
// has any visible character, else by the address.
Identity new_identity(const std::string& canonical, const std::optional<std::string>& display_name,
                      bool is_self) {
  Identity identity;
  identity.id = IdentityId::generate();
  identity.canonical_name =
      display_name && !identity::trim_white_space(*display_name).empty() ? *display_name : canonical;
  identity.is_self = is_self;
  identity.avatar_color = avatar_index(canonical);
  return identity;
}

IdentityAddress sighting(const IdentityId& owner, const std::string& canonical,
                         const std::optional<std::string>& display_name, int64_t now) {
  return IdentityAddress{owner, canonical, display_name, now, now, 0};
}

}  // namespace

IdentityId resolve_or_create(store::Conn& conn, std::string_view address,
                             const std::optional<std::string>& display_name, int64_t now, const SelfSet& self) {
  return store::transaction(conn, [&](store::Conn& c) {
    const std::string canonical = normalize_address(address, false);
    IdentityId owner;
    if (auto existing = store::identity_for_address(c, canonical)) {
      owner = existing->id;
    } else {
      auto identity = new_identity(canonical, display_name, self.contains(canonical));
      store::upsert_identity(c, identity);
      owner = identity.id;
    }
    store::upsert_identity_address(c, sighting(owner, canonical, display_name, now));
    store::increment_address_message_count(c, canonical);
    return owner;
  });
}

IdentityId resolve_or_create(store::Store& store, std::string_view address,
                             const std::optional<std::string>& display_name, int64_t now, const SelfSet& self) {
  return store.transaction(
      [&](store::Conn& c) { return resolve_or_create(c, address, display_name, now, self); });
}

std::vector<MergeCandidate> merge_candidates(store::Store& store) {
  return store.with_conn([](store::Conn& c) {
    const auto identities = store::list_identities(c);
    return pair_merge_candidates(identities, [&c](const IdentityId& id) {
      std::vector<std::string> out;
      for (auto& a : store::list_addresses(c, id)) out.push_back(std::move(a.address_normalized));
      return out;
    });
  });
}

void merge(store::Store& store, const IdentityId& from, const IdentityId& into, const std::string& group,
           const SelfSet& self) {
  if (from == into) throw CoreError::invalid_argument("cannot merge identity into itself");
  store.transaction([&](store::Conn& c) {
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
      if (!target) {
        Conversation created;
        created.id = ConversationId::generate();
        created.identity_id = into;
        created.last_message_at = source->last_message_at;
        created.snippet = source->snippet;
        created.pinned = source->pinned;
        created.muted = source->muted;
        created.is_mailing_list = source->is_mailing_list;
        store::upsert_conversation(c, created);
        target = created;
      }
      store::reassign_messages_conversation(c, source->id, target->id);
      // Against into's addresses before from's join them, as the list has
      // always counted a merged conversation's extra participants.
      grouping::recompute_conversation_aggregates(c, target->id, self);
    }
    store::reassign_addresses(c, from, into);
    store::delete_identity(c, from);
  });
}

IdentityId split(store::Store& store, std::string_view address, const std::optional<std::string>& display_name,
                 int64_t now) {
  return store.transaction([&](store::Conn& c) {
    const std::string canonical = normalize_address(address, false);
    if (auto owner = store::identity_for_address(c, canonical); owner && owner->is_self) {
      throw CoreError::invalid_argument("cannot split a self-identity address (invariant #6)");
    }
    auto identity = new_identity(canonical, display_name, false);
    store::upsert_identity(c, identity);
    store::upsert_identity_address(c, sighting(identity.id, canonical, display_name, now));
    return identity.id;
  });
}

}  // namespace ostrakon::identity
