// Reads issued while a body download waits on a stalled server: they wait
// for the engine lock and then run in the order they came.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/strict.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using namespace std::chrono_literals;

// Logs in, then answers the folder selection with nothing until the test
// releases it, and drops the connection.
const std::string kStalls = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1
S: A0002 OK done
C~ A0003 SELECT
HOLD
X
)";

TEST(MailReadConcurrency, ReadsWaitForAStalledDownloadAndRunInArrivalOrder) {
  // Probes note, under the engine lock, when their turn came; the reads
  // between them write their answers after releasing it, so only their
  // completion after the download is theirs to show.
  std::mutex mu;
  std::vector<std::string> locked;
  auto table = standard_table();
  for (const char* name : {"probe1", "probe2", "probe3"}) {
    table.add(name, [&, name](CommandContext& ctx, const json::Value&) {
      auto engine = ctx.engine.lock();
      std::lock_guard lock(mu);
      locked.push_back(name);
      return CommandReply::null();
    });
  }
  test::LayerFixture f(std::move(table));
  std::filesystem::create_directories(f.dir / "certs");
  const auto certs = ostrakon::testing::make_test_certificates(f.dir / "certs");
  ostrakon::testing::FakeImapServer server(
      kStalls, ostrakon::testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
  auto account = f.store->get_account(AccountId("A"));
  account.imap.host = "127.0.0.1";
  account.imap.port = server.port();
  account.login = "user";
  account.pinned_cert_sha256 = certs.self_signed_sha256;
  f.store->upsert_account(account);
  Message m;
  m.id = MessageId("m1");
  m.account_id = AccountId("A");
  m.folder_id = FolderId("inbox");
  m.uid = 1;
  m.body_state = BodyState::Headers;
  f.store->upsert_message(m);
  f.engine->lock()->secrets()->set("ref", "pw");

  std::vector<std::string> finished;
  std::vector<std::future<CommandReply>> replies;
  auto issue = [&](const std::string& name, const std::string& args) {
    auto done = std::make_shared<std::promise<CommandReply>>();
    replies.push_back(done->get_future());
    f.layer->call(name, json::parse(args), [&, name, done](CommandReply r) {
      {
        std::lock_guard lock(mu);
        finished.push_back(name);
      }
      done->set_value(std::move(r));
    });
  };
  // The deadline is for a hang only; the stall lasts until the test ends it.
  auto wait_until = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    return done();
  };
  issue("get_message_body", R"({"messageId":"m1","allowImages":false})");
  // The download holds the lock before any read is issued...
  ASSERT_TRUE(wait_until([&] { return !f.engine->try_lock().has_value(); }));
  // ...and each read is queued behind it before the next one is issued.
  size_t issued = 0;
  for (const char* name : {"sidebar_counts", "probe1", "list_folders", "probe2",
                           "list_conversations", "get_conversation", "probe3"}) {
    const std::string args = std::string(name) == "list_folders"         ? R"({"accountId":"A"})"
                             : std::string(name) == "list_conversations" ? R"({"filter":"all"})"
                             : std::string(name) == "get_conversation"   ? R"({"id":"x"})"
                                                                         : "{}";
    issue(name, args);
    ASSERT_TRUE(wait_until([&] { return f.engine->queued() > issued; })) << name;
    ++issued;
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(finished.empty()) << "a read ran while the download held the engine";
    EXPECT_TRUE(locked.empty());
  }
  server.release();
  for (auto& r : replies) ASSERT_EQ(r.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(replies[0].get().ok);
  for (size_t i = 1; i < replies.size(); ++i) EXPECT_TRUE(replies[i].get().ok);
  EXPECT_EQ(finished.size(), replies.size());
  EXPECT_EQ(locked, (std::vector<std::string>{"probe1", "probe2", "probe3"}));
  EXPECT_EQ(f.store->get_message(m.id).body_state, BodyState::Headers);
  server.finish();
}

}  // namespace
}  // namespace ostrakon::commands
