#include "identity/graph.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "identity/avatar.h"
#include "identity/normalize.h"
#include "store/identities.h"

namespace ostrakon::identity {
namespace {

// A new identity for a canonical address: named by the display name when it
// has any visible character, else by the address.
Identity new_identity(const std::string& canonical, const std::optional<std::string>& display_name,
                      bool is_self) {
  Identity identity;
  identity.id = IdentityId::generate();
  identity.canonical_name = display_name && !identity::trim_white_space(*display_name).empty()
                                ? *display_name
                                : canonical;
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
                             const std::optional<std::string>& display_name, int64_t now,
                             const SelfSet& self) {
  const std::string canonical = normalize_address(address, false);
  // One statement, so it needs no savepoint of its own: a later message of
  // a pass from a correspondent already met in it.
  if (auto owner = store::record_repeat_sighting(conn, canonical, display_name, now)) return *owner;
  return store::transaction(conn, [&](store::Conn& c) {
    IdentityId owner;
    if (auto existing = store::identity_for_address(c, canonical)) {
      owner = existing->id;
    } else {
      auto identity = new_identity(canonical, display_name, self.contains(canonical));
      store::upsert_identity(c, identity);
      owner = identity.id;
    }
    store::record_address_sighting(c, sighting(owner, canonical, display_name, now));
    return owner;
  });
}

IdentityId resolve_or_create(store::Store& store, std::string_view address,
                             const std::optional<std::string>& display_name, int64_t now,
                             const SelfSet& self) {
  return store.transaction(
      [&](store::Conn& c) { return resolve_or_create(c, address, display_name, now, self); });
}

std::vector<MergeCandidate> merge_candidates(store::Store& store) {
  // One transaction: one consistent view, and the per-identity address reads
  // skip taking and dropping a read lock each.
  return store.transaction([](store::Conn& c) {
    // Only identities whose name form another identity shares can pair, so
    // the rest are never sorted or read in full: the sharing ones are put
    // in the identity list's order (by name, ties in row order) and paired.
    struct Light {
      int64_t rowid;
      Identity identity;
    };
    auto rows = c.query_all("SELECT rowid, id, canonical_name, is_self FROM identities",
                            [](const store::Row& r) {
                              Light l;
                              l.rowid = r.i64_at(0);
                              l.identity.id = IdentityId(r.text_at(1));
                              l.identity.canonical_name = r.text_at(2);
                              l.identity.is_self = r.i64_at(3) != 0;
                              return l;
                            });
    std::unordered_map<std::string, size_t> seen;
    std::vector<char> shared(rows.size(), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].identity.is_self) continue;
      auto form = lower_case(trim_white_space(rows[i].identity.canonical_name));
      if (form.empty()) continue;
      auto [it, inserted] = seen.try_emplace(std::move(form), i);
      if (!inserted) shared[i] = shared[it->second] = 1;
    }
    std::vector<Light> sharing;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (shared[i]) sharing.push_back(std::move(rows[i]));
    }
    std::sort(sharing.begin(), sharing.end(), [](const Light& a, const Light& b) {
      return std::tie(a.identity.canonical_name, a.rowid) <
             std::tie(b.identity.canonical_name, b.rowid);
    });
    std::vector<Identity> ordered;
    ordered.reserve(sharing.size());
    for (auto& l : sharing) ordered.push_back(std::move(l.identity));
    return pair_merge_candidates(ordered, [&c](const IdentityId& id) {
      std::vector<std::string> out;
      for (auto& a : store::list_addresses(c, id)) out.push_back(std::move(a.address_normalized));
      return out;
    });
  });
}

IdentityId split(store::Store& store, std::string_view address,
                 const std::optional<std::string>& display_name, int64_t now) {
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
