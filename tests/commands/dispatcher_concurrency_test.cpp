// Many calls in flight at once from several threads: each is answered
// exactly once, whether the dispatcher answers it itself or the pool does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using namespace std::chrono_literals;

TEST(Dispatcher, ThreeHundredCallsInFlightAreEachAnsweredOnce) {
  struct Call {
    const char* name;
    const char* args;
    bool ok;
  };
  // Mixes calls the dispatcher answers itself (app_version, platform_name, the unparsable "{")
  // with calls handed to the layer, and successes with refusals.
  const Call mix[] = {
      {"app_version", "{}", true},      {"get_settings", "{}", true}, {"list_accounts", "{}", true},
      {"no_such_command", "{}", false}, {"list_folders", "{", false}, {"list_folders", "{}", false},
      {"platform_name", "{}", true},    {"list_outbox", "{}", true},
  };
  constexpr int kCalls = 300;
  constexpr int kThreads = 6;
  test::LayerFixture f;
  std::vector<std::atomic<int>> answers(kCalls);
  std::vector<std::atomic<bool>> wrong(kCalls);
  std::mutex m;
  std::condition_variable cv;
  int done = 0;

  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Thread t takes t, t+6, t+12 and so on; thread 0 ends at 294. Each index is called once, 50
      // per thread.
      for (int i = t; i < kCalls; i += kThreads) {
        const Call& c = mix[i % std::size(mix)];
        // i and ok are copied because the answer may arrive after this iteration has ended.
        invoke_handler(*f.layer, c.name, c.args, [&, i, ok = c.ok](CommandReply r) {
          if (r.ok != ok) wrong[i] = true;
          // Recorded before the lock is taken, so a waiter that sees done under m also sees this
          // answer.
          answers[i].fetch_add(1);
          std::lock_guard lk(m);
          ++done;
          cv.notify_all();
        });
      }
    });
  }
  // Joining shows that the calls were handed over, not that they were answered.
  for (auto& c : callers) c.join();
  {
    std::unique_lock lk(m);
    // Uses >= because a duplicate answer could push done past 300; the per-call counts below
    // expose it.
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return done >= kCalls; })) << done << " answered";
  }
  // A late second answer would show up here.
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(answers[i].load(), 1) << "call " << i << " " << mix[i % std::size(mix)].name;
    EXPECT_FALSE(wrong[i].load()) << "call " << i << " " << mix[i % std::size(mix)].name;
  }
}

}  // namespace
}  // namespace ostrakon::commands
