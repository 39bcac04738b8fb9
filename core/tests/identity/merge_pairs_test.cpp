#include "identity/merge_pairs.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrakon::identity {
namespace {

Identity person(const char* id, const char* name, bool is_self = false) {
  Identity i;
  i.id = IdentityId(id);
  i.canonical_name = name;
  i.is_self = is_self;
  return i;
}

TEST(PairMergeCandidates, NamesAndDomains) {
  // List order as the store gives it (by name); the pairing only follows it.
  std::vector<Identity> identities = {
      person("a", "  Anna Petrova "), person("b", "anna petrova"),  // same form, shared domain
      person("c", "ANNA PETROVA"),                                  // same form, other domain
      person("d", "Boris"), person("e", "boris"),                   // no shared domain
      person("f", ""), person("g", "  "),                           // empty names never pair
      person("h", "Me"), person("i", "me", true),                   // self never pairs
      person("j", "Ирина"), person("k", "ИРИНА"),                  // Unicode case
      person("l", "anna petrova"),                                  // pairs with a and b
  };
  std::map<std::string, std::vector<std::string>> addresses = {
      {"a", {"anna@example.org", "a@mail.ru"}},
      {"b", {"petrova@example.org"}},
      {"c", {"anna@other.net"}},
      {"d", {"boris@one.org"}},
      {"e", {"boris@two.org", "nodomain"}},
      {"f", {"x@same.org"}},
      {"g", {"y@same.org"}},
      {"h", {"me@home.org"}},
      {"i", {"me2@home.org"}},
      {"j", {"irina@почта.рф"}},
      {"k", {"i@почта.рф"}},
      {"l", {"anna@mail.ru"}},
  };
  std::map<std::string, int> asked;
  auto result = pair_merge_candidates(identities, [&](const IdentityId& id) {
    ++asked[id.text()];
    return addresses.at(id.text());
  });

  const std::vector<MergeCandidate> expected = {
      {IdentityId("a"), IdentityId("b"), "одинаковое имя «  Anna Petrova » и общий домен"},
      {IdentityId("a"), IdentityId("l"), "одинаковое имя «  Anna Petrova » и общий домен"},
      {IdentityId("j"), IdentityId("k"), "одинаковое имя «Ирина» и общий домен"},
  };
  EXPECT_EQ(result, expected);
  for (const auto& [id, n] : asked) EXPECT_EQ(n, 1) << id;
  for (const char* id : {"f", "g", "h", "i"}) EXPECT_EQ(asked.count(id), 0u) << id;
}

}  // namespace
}  // namespace ostrakon::identity
