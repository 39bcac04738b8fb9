/*
 * Turns domain messages, accounts and identities into interface rows, adding what has to be looked
 * up in the store. A message row starts from MessageVm::from_domain, then gains its sender's
 * identity, the kind of its folder and, for a copy in Sent, the state of the send that placed it.
 * Folder kinds and the outbox are remembered in locals for one call, so nothing is kept between
 * calls. Identity rows come in two forms: one asks the store per identity, the other consumes a
 * map read beforehand.
 */
#include "viewmodel/builders.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "identity/normalize.h"
#include "model/action.h"
#include "store/message_conditions.h"
#include "text/base64.h"

namespace ostrakon::viewmodel {

namespace {

// The sends not yet delivered, by the copy each placed in Sent.
std::unordered_map<MessageId, std::pair<SendState, ActionId>> unsent_copies(store::Store& store) {
  std::unordered_map<MessageId, std::pair<SendState, ActionId>> out;
  for (const auto& a : store.list_outbox()) {
    std::optional<MessageId> copy;
    // A payload that from_json rejects with a CoreError costs only its own entry; another kind of
    // exception still ends the whole call.
    try {
      copy = SendPayload::from_json(a.payload_json).optimistic_message_id;
    } catch (const CoreError&) {
      continue;  // names no copy
    }
    if (!copy) continue;
    // Only Failed is told apart; an action in another status shows as Sending.
    const auto state = a.status == ActionStatus::Failed ? SendState::Failed : SendState::Sending;
    // emplace keeps the first entry, so if two actions named one copy, the earlier in
    // list_outbox's order would give both the state and the id.
    out.emplace(*copy, std::make_pair(state, a.id));
  }
  return out;
}

}  // namespace

std::vector<MessageVm> build_message_vms(const std::vector<Message>& messages,
                                         const std::vector<std::string>& own, store::Store& store) {
  // A conversation's messages mostly share a few folders.
  std::unordered_map<FolderId, SpecialUse> special_use;
  // Read once, and only when a copy in Sent may be one of them.
  std::optional<std::unordered_map<MessageId, std::pair<SendState, ActionId>>> unsent;
  std::vector<MessageVm> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    MessageVm vm = MessageVm::from_domain(m, own);
    // With several senders only the first is looked up, by its normalized address; without a match
    // the field stays as from_domain left it.
    if (!m.from.empty()) {
      const std::string address = identity::normalize_address(m.from.front().address, false);
      if (auto owner = store.identity_for_address(address)) vm.from_identity_id = owner->id;
    }
    // get_folder runs only on a miss: 500 messages spread over 3 folders make 3 calls.
    auto it = special_use.find(m.folder_id);
    if (it == special_use.end()) {
      it = special_use.emplace(m.folder_id, store.get_folder(m.folder_id).special_use).first;
    }
    vm.in_spam_trash = store::is_trash_or_junk(it->second);
    vm.is_draft = it->second == SpecialUse::Drafts;
    vm.folder_special_use = it->second;
    if (it->second == SpecialUse::Sent) {
      // The optional tells "not read yet" from "read and empty": with an empty outbox, the first
      // message in Sent stores an empty map and later ones do not read again.
      if (!unsent) unsent = unsent_copies(store);
      if (auto u = unsent->find(m.id); u != unsent->end()) {
        vm.send_state = u->second.first;
        vm.send_action_id = u->second.second.text();
      }
    }
    out.push_back(std::move(vm));
  }
  return out;
}

void enrich_avatar(store::Store& store, AccountVm& vm) {
  const auto png = store.get_account_avatar(vm.id);
  if (!png) return;
  // The view borrows the bytes of `png`, which must stay alive until the encoding is done.
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  vm.avatar_data_url = "data:image/png;base64," + text::base64_encode(bytes);
}

void enrich_label(store::Store& store, AccountVm& vm) { vm.label = store.get_account_label(vm.id); }

std::vector<AccountVm> build_account_vms(const std::vector<Account>& accounts,
                                         store::Store& store) {
  std::vector<AccountVm> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) {
    AccountVm vm = AccountVm::from(a);
    enrich_avatar(store, vm);
    enrich_label(store, vm);
    out.push_back(std::move(vm));
  }
  return out;
}

namespace {

// `addresses` comes by value because its strings are moved into the row. Counts are summed, so
// addresses with 3 and 4 messages give 7, and the first in the given order becomes the primary
// one.
IdentityVm identity_vm(const Identity& identity, const std::unordered_set<IdentityId>& spam_only,
                       std::vector<IdentityAddress> addresses) {
  IdentityVm vm;
  vm.id = identity.id;
  vm.name = identity.canonical_name;
  vm.is_self = identity.is_self;
  vm.avatar_color = identity.avatar_color;
  vm.only_spam = spam_only.count(identity.id) > 0;
  for (auto& a : addresses) {
    vm.message_count += a.message_count;
    vm.addresses.push_back(std::move(a.address_normalized));
  }
  if (!vm.addresses.empty()) vm.primary_address = vm.addresses.front();
  return vm;
}

}  // namespace

std::vector<IdentityVm> build_identity_vms(const std::vector<Identity>& identities,
                                           const std::unordered_set<IdentityId>& spam_only,
                                           store::Store& store) {
  std::vector<IdentityVm> out;
  out.reserve(identities.size());
  for (const auto& identity : identities)
    out.push_back(identity_vm(identity, spam_only, store.list_addresses(identity.id)));
  return out;
}

std::vector<IdentityVm> build_identity_vms(
    std::vector<Identity> identities, const std::unordered_set<IdentityId>& spam_only,
    std::unordered_map<IdentityId, store::IdentityAddressSummary> addresses) {
  std::vector<IdentityVm> out;
  out.reserve(identities.size());
  for (auto& identity : identities) {
    IdentityVm vm;
    vm.is_self = identity.is_self;
    vm.avatar_color = identity.avatar_color;
    vm.only_spam = spam_only.count(identity.id) > 0;
    // The move empties the map's entry, so a second identity with the same id would get the count
    // but no addresses.
    if (auto it = addresses.find(identity.id); it != addresses.end()) {
      vm.addresses = std::move(it->second.addresses);
      vm.message_count = it->second.message_count;
      if (!vm.addresses.empty()) vm.primary_address = vm.addresses.front();
    }
    // Moved last, because the id is still needed above as the key into `spam_only` and
    // `addresses`.
    vm.id = std::move(identity.id);
    vm.name = std::move(identity.canonical_name);
    out.push_back(std::move(vm));
  }
  return out;
}

}  // namespace ostrakon::viewmodel
