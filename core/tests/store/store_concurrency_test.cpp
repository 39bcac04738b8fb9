#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tests/store/support/fixtures.h"
#include "store/messages.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_message;

// One thread keeps running batches that fail and roll back while others
// write and read through plain store methods. Because the lock is held from
// BEGIN to ROLLBACK, no plain write ever lands inside a doomed batch.
TEST(StoreConcurrency, RolledBackBatchesNeverTakeOtherThreadsWrites) {
  ostrakon::testing::TempDir dir;
  auto store = Store::open((dir / "ostrakon.sqlite3").string());
  test::seed_account(*store, "A", "INBOX");
  constexpr int kWriters = 3;
  constexpr int kPerWriter = 12;
  std::atomic<bool> done{false};

  std::thread doomed([&] {
    for (int batch = 0; !done; ++batch) {
      try {
        store->transaction([&](Conn& c) {
          for (int i = 0; i < 5; ++i) {
            upsert_message(c, make_message("doomed-" + std::to_string(batch) + "-" +
                                               std::to_string(i),
                                           "A", "INBOX", std::nullopt));
          }
          throw std::runtime_error("abandon");
        });
      } catch (const std::runtime_error&) {
      }
      std::this_thread::yield();  // the mutex is not fair; let the writers in
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        auto m = make_message("w" + std::to_string(w) + "-" + std::to_string(i), "A", "INBOX",
                              static_cast<uint32_t>(w * 1000 + i + 1));
        store->upsert_message(m);
        store->set_message_flags(m.id, {Flag::Seen});
        EXPECT_EQ(store->get_message(m.id).flags, std::vector{Flag::Seen});
        store->list_folders(AccountId("A"));
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  doomed.join();

  EXPECT_EQ(store->all_message_ids(10'000).size(), size_t{kWriters * kPerWriter});
  EXPECT_EQ(store->list_folders(AccountId("A")).front().unread_count, 0);
}

}  // namespace
}  // namespace ostrakon::store
