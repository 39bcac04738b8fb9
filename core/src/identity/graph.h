// The identity graph: which correspondent owns an address (created on first
// sight), merge suggestions, merging two correspondents and splitting an
// address off. The user's own identity is never merged or split.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/merge_pairs.h"
#include "identity/self_set.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::identity {

// The identity owning the canonical form of the address, created when none
// does, and the sighting recorded (display name, last seen, one more
// message). Look-up and creation are one transaction, so two threads meeting
// the same new address make one identity.
IdentityId resolve_or_create(store::Store& store, std::string_view address,
                             const std::optional<std::string>& display_name, int64_t now, const SelfSet& self);
IdentityId resolve_or_create(store::Conn& conn, std::string_view address,
                             const std::optional<std::string>& display_name, int64_t now, const SelfSet& self);

std::vector<MergeCandidate> merge_candidates(store::Store& store);

// Moves the address into a new identity of its own and returns it; the
// messages already filed stay where they are. Refuses an address of the
// user's own identity (invalid argument).
IdentityId split(store::Store& store, std::string_view address, const std::optional<std::string>& display_name,
                 int64_t now);

}  // namespace ostrakon::identity
