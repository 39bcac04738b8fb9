// Merging two correspondents: the identity and its conversation folded into
// another's, the conversation's aggregates counted again.
#pragma once

#include <string>

#include "identity/self_set.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::grouping {

// Folds `from` with its conversation into `into`, in one transaction.
// Refuses merging an identity into itself and any merge touching the user's
// own identity (invalid argument).
void merge_identities(store::Store& store, const IdentityId& from, const IdentityId& into,
                      const std::string& group, const identity::SelfSet& self);

}  // namespace ostrakon::grouping
