// View-model lists that need the store: the sender's identity and folder
// kind per message, account avatars and labels, identity addresses. Each
// builder stops at the first store error (a CoreError, thrown) and hands on
// none of the rows built so far.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/identities.h"
#include "store/store.h"
#include "viewmodel/view_models.h"

namespace ostrakon::viewmodel {

// In the messages' order. `own` are the user's addresses (the caller passes
// a copy of the engine's self set). Each folder is read at most once.
std::vector<MessageVm> build_message_vms(const std::vector<Message>& messages,
                                         const std::vector<std::string>& own, store::Store& store);

// AccountVm::from, then enrich_avatar and enrich_label, per account in order.
std::vector<AccountVm> build_account_vms(const std::vector<Account>& accounts, store::Store& store);
// A stored avatar becomes "data:image/png;base64,…"; none leaves the field as it is.
void enrich_avatar(store::Store& store, AccountVm& vm);
// The stored label, null when there is none.
void enrich_label(store::Store& store, AccountVm& vm);

// In the identities' order; `spam_only` holds the identities whose messages
// all lie in junk or trash.
std::vector<IdentityVm> build_identity_vms(const std::vector<Identity>& identities,
                                           const std::unordered_set<IdentityId>& spam_only,
                                           store::Store& store);
// The same from every identity's addresses read beforehand
// (store::address_summaries); an identity absent from the map has none.
// Both are taken apart into the rows.
std::vector<IdentityVm> build_identity_vms(
    std::vector<Identity> identities, const std::unordered_set<IdentityId>& spam_only,
    std::unordered_map<IdentityId, store::IdentityAddressSummary> addresses);

}  // namespace ostrakon::viewmodel
