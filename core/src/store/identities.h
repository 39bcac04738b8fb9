// The identities table and the addresses each identity owns. These work on
// an already-locked connection; Store's methods wrap them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

Identity row_to_identity(const Row& row);
IdentityAddress row_to_identity_address(const Row& row);

std::optional<Identity> get_identity(Conn& c, const IdentityId& id);
std::vector<Identity> list_identities(Conn& c);
void delete_identity(Conn& c, const IdentityId& id);
void upsert_identity(Conn& c, const Identity& identity);
uint64_t set_identity_name(Conn& c, const IdentityId& id, const std::string& name);
// Not found "identity {id}" when no row has the id.
void set_identity_allow_remote_images(Conn& c, const IdentityId& id, bool allow);
std::vector<IdentityAddress> list_addresses(Conn& c, const IdentityId& id);
std::optional<Identity> identity_for_address(Conn& c, const std::string& canonical_address);
void upsert_identity_address(Conn& c, const IdentityAddress& address);
void increment_address_message_count(Conn& c, const std::string& canonical_address);
// upsert_identity_address and then increment_address_message_count, as one
// statement: the sighting of an address on a message being filed.
void record_address_sighting(Conn& c, const IdentityAddress& address);
// The sighting of an address whose row was already seen at `now` (a later
// message of the same pass) and whose identity exists: the display name and
// the count move, nothing an index holds is written, and the owner is
// returned. None, with nothing written, for any other address: then the
// look-up and record_address_sighting leave the same row.
std::optional<IdentityId> record_repeat_sighting(Conn& c, const std::string& canonical_address,
                                                 const std::optional<std::string>& display_name,
                                                 int64_t now);
void reassign_addresses(Conn& c, const IdentityId& from, const IdentityId& to);
std::unordered_set<IdentityId> spam_only_identity_ids(Conn& c);
// What the identity list shows of an identity's addresses: the addresses in
// list_addresses' order and the sum of their message counts.
struct IdentityAddressSummary {
  std::vector<std::string> addresses;
  int64_t message_count = 0;
};
// Every identity's summary in one statement; an identity without addresses
// is absent.
std::unordered_map<IdentityId, IdentityAddressSummary> address_summaries(Conn& c);

}  // namespace ostrakon::store
