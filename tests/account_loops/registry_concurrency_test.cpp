// The registry under storms: spawns and aborts of the same accounts from
// many threads, and wakes from many more, leave exactly the loops last
// started, none running once stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "account_loops/registry.h"
#include "core/core.h"
#include "runtime/wake.h"
#include "testing/store_fixture.h"
#include "tests/account_loops/support/loop_fixture.h"

namespace ostrakon::account_loops {
namespace {

using namespace std::chrono_literals;
using testing_support::account_on;

TEST(RegistryStorm, SpawnsAbortsAndWakesFromManyThreads) {
  testing::TempDir dir;
  auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "a@home.org");
  const uint16_t port = testing_support::closed_port();
  const std::vector<AccountId> ids = {AccountId("A"), AccountId("B"), AccountId("C")};
  for (const auto& id : ids)
    store->upsert_account(account_on(id.text(), id.text() + "@home.org", port, "u", std::nullopt));
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  for (const auto& id : ids) secrets->set(secret_ref_for(id), "pw");
  core::Engine engine(core::Core::create(store, secrets));
  const auto wakers = engine.lock()->wakers();

  // Every cycle fails at the closed port; the back-off is kept short.
  SchedulerRegistry registry(engine, [](std::chrono::milliseconds, std::stop_token stop) {
    return runtime::sleep_for(2ms, stop);
  });
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 60; ++i) {
        const auto& id = ids[rng() % ids.size()];
        if (rng() % 3 == 0)
          registry.abort_account_loop(id);
        else
          registry.spawn_account_loop(id);
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 500; ++i) core::waker_for(*wakers, ids[(i + t) % ids.size()])->notify();
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  // One last word per account decides what stays registered.
  registry.spawn_account_loop(ids[0]);
  registry.abort_account_loop(ids[1]);
  registry.spawn_account_loop(ids[2]);
  registry.spawn_account_loop(ids[2]);
  EXPECT_TRUE(registry.registered(ids[0]));
  EXPECT_FALSE(registry.registered(ids[1]));
  EXPECT_TRUE(registry.registered(ids[2]));
  EXPECT_TRUE(testing_support::eventually([&] { return registry.reaping() == 0; }, 30s));

  registry.stop_all();
  for (const auto& id : ids) EXPECT_FALSE(registry.registered(id));
  EXPECT_EQ(registry.reaping(), 0u);
  // A closed registry starts nothing more.
  registry.spawn_account_loop(ids[0]);
  EXPECT_FALSE(registry.registered(ids[0]));
}

}  // namespace
}  // namespace ostrakon::account_loops
