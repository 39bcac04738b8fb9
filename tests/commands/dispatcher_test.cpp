// The window's command handler: the answers it gives itself, the hand-over
// to the command layer, and the argument errors.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

// before_return is true when the reply came on the calling thread while invoke_handler was still
// running, which means the dispatcher answered by itself.
struct Outcome {
  CommandReply reply;
  bool before_return = false;
};

// Turns the callback into a plain result: it waits for the promise the callback fulfils and notes
// whether that happened before the call returned.
Outcome dispatch(test::LayerFixture& f, const std::string& name, const std::string& args) {
  // Shared, so that the callback keeps the promise alive for as long as it is held.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  bool returned = false;
  bool answered_before = false;
  std::thread::id caller = std::this_thread::get_id();
  invoke_handler(*f.layer, name, args, [&, promise, caller](CommandReply r) {
    // The thread comparison must come first. It stops a pool thread from reading returned, which
    // the caller writes without a lock.
    if (std::this_thread::get_id() == caller && !returned) answered_before = true;
    // A second answer would make set_value throw, as a promise takes one value.
    promise->set_value(std::move(r));
  });
  returned = true;
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
  return {future.get(), answered_before};
}

// An empty body in a case means that the text is not checked, just ok and the timing.
TEST(Dispatcher, AnswersEachCallOnceWithTheRightText) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string body;
    bool immediate;
  };
  const Case cases[] = {
      {"app_version", "{}", true, "\"0.3.9\"", true},
      {"platform_name", "null", true, "\"linux\"", true},
      // Its arguments are never read.
      {"encryption_supported", "[1, \"x\"]", true, "false", true},
      {"autodiscover", R"({"email":"no-at-sign"})", true, "null", true},
      {"autodiscover", R"({"email":"Ann@Example.org"})", true,
       R"({"imap_host":"mail.example.org","imap_port":993,"imap_security":"tls",)"
       R"("smtp_host":"mail.example.org","smtp_port":587,"smtp_security":"start_tls",)"
       R"("login":"Ann@Example.org"})",
       true},
      {"autodiscover", "{}", false,
       "invalid args `email` for command `autodiscover`: command autodiscover missing required key "
       "email",
       true},
      {"autodiscover", R"({"email":7})", false, "", true},
      {"list_folders", "{", false, "", true},
      {"list_folders", "not json", false, "", true},
      {"get_settings", "{}", true, "", false},
      {"no_such_command", "{}", false, "Command no_such_command not found", false},
      {"App_version", "{}", false, "Command App_version not found", false},
      {"pi", "{}", false, "Command pi not found", false},
  };
  test::LayerFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    Outcome out = dispatch(f, c.name, c.args);
    EXPECT_EQ(out.reply.ok, c.ok) << out.reply.body;
    if (!c.body.empty()) {
      EXPECT_EQ(out.reply.body, c.body);
    }
    EXPECT_EQ(out.before_return, c.immediate);
  }
}

// PRAGMA data_version of a second connection moves when anyone else writes.
int64_t data_version(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr);
  sqlite3_step(st);
  int64_t v = sqlite3_column_int64(st, 0);
  // The statement is prepared and finalized on each call, so no open read stays behind on the
  // watching connection.
  sqlite3_finalize(st);
  return v;
}

TEST(Dispatcher, UnparsableArgumentsNameTheCommandAndRunNothing) {
  test::LayerFixture f;
  // A separate connection is needed because SQLite does not move data_version for commits made on
  // the connection that asks.
  sqlite3* watcher = nullptr;
  ASSERT_EQ(sqlite3_open((f.dir.path() / "ostrakon.sqlite3").c_str(), &watcher), SQLITE_OK);
  auto before = data_version(watcher);
  // The JSON breaks off after the key. update_settings is chosen because it would write to the
  // store if it ran.
  Outcome out = dispatch(f, "update_settings", "{\"settings\": ");
  EXPECT_FALSE(out.reply.ok);
  EXPECT_EQ(out.reply.body.rfind("invalid args for command `update_settings`: ", 0), 0u)
      << out.reply.body;
  EXPECT_EQ(before, data_version(watcher));
  sqlite3_close(watcher);
}

// Every command the interface can name, called with empty arguments: each
// is answered exactly once, and one refused for its arguments names its
// first missing key and changed nothing in the store.
TEST(Dispatcher, EveryCommandIsAnsweredOnceAndArgumentRefusalsChangeNothing) {
  test::LayerFixture f;
  std::vector<std::string> names = f.layer->table().names();
  // These are answered by the dispatcher and need not be in the table; a name is added only if
  // absent, so that no command is called twice.
  for (const char* own : {"app_version", "platform_name", "encryption_supported", "autodiscover"})
    if (std::find(names.begin(), names.end(), own) == names.end()) names.push_back(own);
  sqlite3* watcher = nullptr;
  ASSERT_EQ(sqlite3_open((f.dir.path() / "ostrakon.sqlite3").c_str(), &watcher), SQLITE_OK);
  for (const auto& name : names) {
    // Network commands are left to their own tests: here they would wait on
    // servers that are not there.
    if (name == "check_update" || name == "submit_feedback") continue;
    SCOPED_TRACE(name);
    auto before = data_version(watcher);
    std::atomic<int> answers{0};
    auto promise = std::make_shared<std::promise<CommandReply>>();
    // Just the first answer fulfils the promise. A second one is counted instead of throwing
    // inside the callback, where the failure would be harder to place.
    invoke_handler(*f.layer, name, "{}", [&answers, promise](CommandReply r) {
      if (answers.fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    // Taking the future after the call is fine even if the answer has already come, since the
    // promise keeps the value.
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    CommandReply reply = future.get();
    // Other failures pass without a store check; the unchanged data_version is demanded just of
    // refusals that name an argument.
    if (!reply.ok && reply.body.rfind("invalid args `", 0) == 0) {
      EXPECT_NE(
          reply.body.find("for command `" + name + "`: command " + name + " missing required key "),
          std::string::npos)
          << reply.body;
      EXPECT_EQ(before, data_version(watcher)) << reply.body;
    }
    // Leaves time for a late second answer before the count is read and the counter goes out of
    // scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answers.load(), 1);
  }
  sqlite3_close(watcher);
}

}  // namespace
}  // namespace ostrakon::commands
