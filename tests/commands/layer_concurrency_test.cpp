#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using namespace std::chrono_literals;
using test::LayerFixture;

CommandTable table_with_lock_free_command() {
  auto table = standard_table();
  table.add("ping", [](CommandContext&, const json::Value&) { return CommandReply::value("1"); });
  return table;
}

// Commands queued behind a held engine lock take no thread from one that
// needs no lock; once the lock is free, every queued command is answered.
TEST(CommandLayer, LockFreeCommandIsAnsweredWhileOthersWaitForTheEngine) {
  LayerFixture f(table_with_lock_free_command());
  constexpr int kQueued = 16;
  std::mutex m;
  std::condition_variable cv;
  std::vector<CommandReply> answers;

  auto held = f.engine->lock();
  for (int i = 0; i < kQueued; ++i) {
    f.layer->call("get_settings", json::parse("{}"), [&](CommandReply r) {
      std::lock_guard lk(m);
      answers.push_back(std::move(r));
      cv.notify_all();
    });
  }
  // The lock stays held until after the answer: one that waited for it
  // would never come.
  EXPECT_EQ(f.call("ping"), CommandReply::value("1"));
  {
    std::lock_guard lk(m);
    EXPECT_TRUE(answers.empty());
  }

  held.release();
  std::unique_lock lk(m);
  ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return answers.size() == kQueued; }));
  for (const auto& a : answers) EXPECT_TRUE(a.ok) << a.body;
}

}  // namespace
}  // namespace ostrakon::commands
