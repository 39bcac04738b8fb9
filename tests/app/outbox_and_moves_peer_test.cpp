// The whole application side against Dovecot and the SMTP fixture: a send
// leaves once its delay has passed whatever the account loop is doing, a
// send the server's login refuses fails where the user sees it, and a move
// stays the undo's while the list offers it and reaches the server when
// that window ends, not at the next regular pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/process.h"
#include "app/app.h"
#include "event/event.h"
#include "json/strict.h"
#include "store/store.h"
#include "testing/dovecot.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/smtp_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const AccountId kA("A");

class Recording final : public Emitter {
 public:
  std::optional<std::string> emit(const std::string& name, const std::string& json) override {
    std::lock_guard lk(mutex_);
    if (name == "core://event") got_.push_back(json);
    return std::nullopt;
  }
  size_t count(const event::CoreEvent& e) {
    const auto json = json::dump(event::to_json(e));
    std::lock_guard lk(mutex_);
    return std::count(got_.begin(), got_.end(), json);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> got_;
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Alice on both servers as account "A" (one login for both, as an account
// check makes it), started through start_app.
class AppMail : public ::testing::Test {
 protected:
  AppMail()
      : imap(testing::DovecotOptions{"", 120, 1}),
        smtp(imap.certs(),
             testing::SmtpServerOptions{"PLAIN,LOGIN", imap.user(), imap.password()}) {}

  void start(const std::string& password) {
    {
      auto store = store::Store::open((dir.path() / kDatabaseFile).string());
      Account a;
      a.id = kA;
      a.email = "alice@example.org";
      a.display_name = "Alice";
      a.imap.host = a.smtp.host = "127.0.0.1";
      a.imap.port = imap.tls_port();
      a.smtp.port = smtp.tls_port();
      a.login = imap.user();
      a.secret_ref = secret_ref_for(kA);
      a.pinned_cert_sha256 = imap.self_signed_sha256();
      a.created_at = a.updated_at = 1;
      store->upsert_account(a);
      // The regular pass half an hour away: whatever reaches the server
      // within the tests' deadlines was taken by a wake of its own.
      auto settings = store->get_settings();
      settings.sync_interval_min = 30;
      store->update_settings(settings);
    }
    secrets->set(secret_ref_for(kA), password);
    started = start_app(dir.path(), secrets, emitter);
    ASSERT_NE(started.app, nullptr) << started.error;
  }

  commands::CommandReply run(const std::string& name, const std::string& args) {
    return started.app->commands().run(name, json::parse(args));
  }
  std::shared_ptr<store::Store> store() { return started.app->engine().lock()->store(); }
  // The id of the queued send.
  ActionId send(const std::string& subject, int64_t delay_secs) {
    const auto reply =
        run("send", R"({"draft":{"account_id":"A","to":[{"address":"bob@example.org"}],"cc":[],)"
                    R"("subject":")" +
                        subject +
                        R"(","text_body":"Hello.","attachments":[],"references":[]},)"
                        R"("delaySecs":)" +
                        std::to_string(delay_secs) + R"(,"optimistic":false})");
    EXPECT_TRUE(reply.ok) << reply.body;
    return ActionId(nlohmann::json::parse(reply.body).get<std::string>());
  }
  bool idles() {
    return eventually(
        [&] { return log.count("sync: аккаунт A синхронизирован, ухожу в IDLE") > 0; });
  }
  int64_t inbox_count() {
    auto s = store();
    auto inbox = s->folder_by_special_use(kA, SpecialUse::Inbox);
    return inbox ? s->count_messages_in_folder(kA, inbox->id) : 0;
  }

  testing::Dovecot imap;
  testing::SmtpServer smtp;
  testing::TempDir dir;
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
  Recording emitter;
  testing::LogCapture log;
  StartResult started;  // last: the application goes first
};

// The loop sends only what was due when its pass began; during a long first
// sync the send's own drain is what takes the message out on time.
TEST_F(AppMail, ASendDuringAFirstSyncLeavesWithinItsDelay) {
  constexpr int kSeeded = 2000;
  std::vector<std::string> seed;
  for (int i = 0; i < kSeeded; ++i)
    seed.push_back(testing::make_message("seed " + std::to_string(i)));
  imap.deliver_many("INBOX", seed);
  start(imap.password());
  ASSERT_TRUE(eventually([&] { return inbox_count() > 0; })) << imap.log();

  const auto id = send("during the first sync", 1);
  ASSERT_TRUE(eventually([&] { return !smtp.received().empty(); }, 120s));
  // Left while the first sync still ran: the loop's own pass would have
  // taken it only after that sync. (Otherwise the first sync was too short
  // to show anything.)
  EXPECT_EQ(log.count("sync: аккаунт A синхронизирован, ухожу в IDLE"), 0u)
      << "the first sync ended before the send left";
  EXPECT_NE(smtp.received()[0].data.find("Subject: during the first sync"), std::string::npos);
  // Once queued, once sent.
  ASSERT_TRUE(eventually([&] { return emitter.count(event::ActionApplied{id, true}) == 2; }));
  EXPECT_EQ(store()->get_action(id)->status, ActionStatus::Done);
}

// The loop has stopped on the refused login, so nothing else would ever
// send the message or say that it did not go.
TEST_F(AppMail, ASendWhileTheLoginIsRefusedFailsWithTheLoginsError) {
  start("not the password");
  ASSERT_TRUE(eventually([&] { return log.count("auth error, stopping push loop") > 0; }));
  const auto id = send("refused", 0);
  ASSERT_TRUE(eventually([&] { return emitter.count(event::ActionApplied{id, false}) == 1; }));
  const auto row = store()->get_action(id);
  EXPECT_EQ(row->status, ActionStatus::Failed);
  ASSERT_TRUE(row->last_error);
  EXPECT_NE(row->last_error->find("AUTHENTICATIONFAILED"), std::string::npos) << *row->last_error;
  const auto listed = nlohmann::json::parse(run("list_outbox", "{}").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "error");
  EXPECT_EQ(listed[0]["last_error"], *row->last_error);
  EXPECT_TRUE(smtp.received().empty());
}

// Each pass that comes inside the window (new mail through IDLE, a manual
// sync) leaves the move alone; the undo takes it back. A move not undone is
// on the server once the window ends, long before the next regular pass.
TEST_F(AppMail, AMoveIsTheUndosForTheToastsWindowAndThenReachesTheServer) {
  imap.deliver("INBOX", testing::make_message("kept"));
  imap.deliver("INBOX", testing::make_message("moved"));
  start(imap.password());
  ASSERT_TRUE(idles()) << imap.log();
  ASSERT_EQ(inbox_count(), 2);
  const auto inbox_ids = [&] {
    std::vector<std::string> out;
    auto s = store();
    for (const auto& m :
         s->list_folder_messages(kA, s->folder_by_special_use(kA, SpecialUse::Inbox)->id))
      out.push_back(m.id.text());
    return out;
  };
  const auto ids = inbox_ids();
  ASSERT_EQ(ids.size(), 2u);
  const auto passes_before = log.count("sync: начинаю проход по аккаунту A");

  const auto deleted = Clock::now();
  const auto moved = run("delete", R"({"messageIds":[")" + ids[0] + R"("]})");
  ASSERT_TRUE(moved.ok) << moved.body;
  const auto action = nlohmann::json::parse(moved.body)[0].get<std::string>();
  imap.deliver("INBOX", testing::make_message("new mail meanwhile"));
  ASSERT_TRUE(
      eventually([&] { return log.count("sync: начинаю проход по аккаунту A") > passes_before; }));
  const auto synced = run("sync_account", R"({"accountId":"A"})");
  EXPECT_TRUE(synced.ok) << synced.body;
  // Both passes are over; an undo asked for while the window is still open
  // must win. (On a machine so slow that the passes outlast the window, the
  // replay may rightly have taken the move: then only consistency is told.)
  const bool asked_in_window =
      Clock::now() < deleted + std::chrono::milliseconds(actions::kUndoWindowMs);
  const auto undone = run("undo_action", R"({"actionId":")" + action + R"("})");
  ASSERT_TRUE(undone.ok) << undone.body;
  if (asked_in_window) {
    EXPECT_EQ(undone.body, "true") << "a pass inside the window took the move";
  }
  if (undone.body == "true") {
    EXPECT_EQ(imap.uids("Trash").size(), 0u);
    EXPECT_EQ(imap.uids("INBOX").size(), 3u);
  } else {
    EXPECT_TRUE(eventually([&] { return imap.uids("Trash").size() == 1; }, 120s));
  }

  const size_t trash_before = imap.uids("Trash").size();
  const size_t inbox_before = imap.uids("INBOX").size();
  const auto again = run("delete", R"({"messageIds":[")" + ids[1] + R"("]})");
  ASSERT_TRUE(again.ok) << again.body;
  // Half an hour before the regular pass: only the end of the hold brings
  // it there within the deadline.
  ASSERT_TRUE(eventually([&] { return imap.uids("Trash").size() == trash_before + 1; }, 120s));
  EXPECT_EQ(imap.uids("INBOX").size(), inbox_before - 1);
}

}  // namespace
}  // namespace ostrakon::app
