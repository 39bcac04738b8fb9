// Two threads that meet the same new address at once make one identity.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "identity/graph.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::identity {
namespace {

TEST(ResolveConcurrency, SameNewAddressGivesOneIdentity) {
  testing::TempDir dir;
  auto store = store::Store::open((dir / "ostrakon.sqlite3").string());
  constexpr int kAddresses = 60;
  // Each thread writes its own vector, sized before the threads start, and the main thread reads
  // both after the joins, so the results need no lock.
  std::vector<IdentityId> first(kAddresses), second(kAddresses);
  auto run = [&](std::vector<IdentityId>& out, const char* spelling) {
    for (int i = 0; i < kAddresses; ++i) {
      // Both spellings have one canonical form.
      out[i] = resolve_or_create(*store, fmt::format(fmt::runtime(spelling), i), std::nullopt, 1000 + i, SelfSet{});
    }
  };
  std::thread a([&] { run(first, "person{}@example.org"); });
  std::thread b([&] { run(second, " <PERSON{}@Example.org>"); });
  a.join();
  b.join();
  // Index i holds the same address in both vectors, so equal vectors mean both threads got the
  // same id, and the store's count of 60 rules out a spare identity.
  EXPECT_EQ(first, second);
  EXPECT_EQ(store->list_identities().size(), static_cast<size_t>(kAddresses));
  for (int i = 0; i < kAddresses; i += 13) {
    auto addresses = store->list_addresses(first[i]);
    ASSERT_EQ(addresses.size(), 1u);
    // Each thread resolves an address once, so 2 shows that neither call's count was lost.
    EXPECT_EQ(addresses[0].message_count, 2);
  }
}

}  // namespace
}  // namespace ostrakon::identity
