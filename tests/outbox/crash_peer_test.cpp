// A send never leaves twice on its own, whatever moment the sending process
// dies at or the server falls silent: a child process drains the outbox
// with its own store and clients and is killed at a chosen point; the next
// start finds the send failed, and only a user retry sends it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "core/core.h"
#include "core/inputs.h"
#include "json/strict.h"
#include "outbox/process.h"
#include "outbox/queue.h"
#include "store/queue.h"
#include "testing/fake_smtp.h"
#include "testing/memory_secret_store.h"
#include "tests/outbox/support/outbox_fixture.h"

namespace ostrakon::outbox::test {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// Dies on the spot before handing the message over, or as the server's
// acceptance arrives, before the outbox hears of it.
class KillingTransport : public smtp::SmtpTransport {
 public:
  KillingTransport(smtp::SmtpTransport& real, bool after_acceptance)
      : real_(real), after_(after_acceptance) {}
  void send(const smtp::SmtpEnvelope& envelope, std::string_view raw, const Accepted&) override {
    if (!after_) raise(SIGKILL);
    real_.send(envelope, raw, [] { raise(SIGKILL); });
    raise(SIGKILL);
  }

 private:
  smtp::SmtpTransport& real_;
  bool after_;
};

class OutboxCrash : public OutboxPeer {
 protected:
  // Runs `work` in a child process, which must die by SIGKILL.
  void run_killed_child(const std::function<void()>& work) {
    store.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      work();
      _exit(3);  // never reached when the kill came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  // What the next start does first.
  void restart() {
    store = store::Store::open((dir / "ostrakon.sqlite3").string());
    auto core = core::Core::create(store, std::make_shared<testing::MemorySecretStore>());
  }
  uint32_t drain_now() {
    auto smtp = smtp_client();
    auto imap = imap_client();
    imap.connect();
    return process_outbox(smtp, imap, *store, events, kA, self, dir / "attachments", kNow);
  }
};

TEST_F(OutboxCrash, KilledSendIsFailedAtTheNextStartAndOnlyARetrySendsIt) {
  struct Case {
    const char* name;
    bool after_acceptance;
    size_t delivered_by_the_child;
  };
  const Case cases[] = {
      {"killed as the server's acceptance arrived", true, 1},
      {"killed between the claim and the transfer", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto id = queue_send(std::string("crash") + (c.after_acceptance ? "a" : "b"), kNow);
    run_killed_child([&] {
      auto s = store::Store::open((dir / "ostrakon.sqlite3").string());
      auto smtp = smtp_client();
      KillingTransport killing(smtp, c.after_acceptance);
      auto imap = imap_client();
      imap.connect();
      event::EventBus bus;
      process_outbox(killing, imap, *s, bus, kA, self, dir / "attachments", kNow);
    });
    if (c.delivered_by_the_child) smtp_server_->wait_for(delivered_before + 1);
    EXPECT_EQ(delivered().size(), c.delivered_by_the_child);

    restart();
    auto row = store->get_action(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, ActionStatus::Failed);
    EXPECT_EQ(row->last_error, std::string(store::kInterruptedSendError));
    EXPECT_EQ(drain_now(), 0u);
    EXPECT_EQ(delivered().size(), c.delivered_by_the_child);

    ASSERT_TRUE(retry_send(*store, events, id));
    EXPECT_EQ(drain_now(), 1u);
    smtp_server_->wait_for(delivered_before + c.delivered_by_the_child + 1);
    EXPECT_EQ(delivered().size(), c.delivered_by_the_child + 1);
    EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done);
    EXPECT_EQ(drain_now(), 0u);
  }
}

// The optimistic copy and its send row are one transaction: killed at its
// COMMIT, the next start finds neither.
TEST_F(OutboxCrash, KilledAtTheCommitOfASendLeavesNoCopyAndNoRow) {
  const auto count = [](store::Store& s, const char* table) {
    return s.with_conn([&](store::Conn& conn) {
      return *conn.query_one(std::string("SELECT count(*) FROM ") + table,
                             [](const store::Row& r) { return r.i64_at(0); });
    });
  };
  const auto messages_before = count(*store, "messages");
  run_killed_child([&] {
    auto s = store::Store::open((dir / "ostrakon.sqlite3").string());
    static bool queued = false;
    s->with_conn([](store::Conn& conn) {
      sqlite3_update_hook(
          conn.handle(),
          [](void*, int op, const char*, const char* table, sqlite3_int64) {
            if (op == SQLITE_INSERT && std::strcmp(table, "action_queue") == 0) queued = true;
          },
          nullptr);
      sqlite3_commit_hook(
          conn.handle(),
          [](void*) -> int {
            if (queued) raise(SIGKILL);
            return 0;
          },
          nullptr);
    });
    auto core = core::Core::create(s, std::make_shared<testing::MemorySecretStore>());
    core.set_attachments_dir(dir / "attachments");
    const auto input = core::draft_input_from_json(json::parse(
        R"({"account_id":"A","to":[{"address":"bob@example.org"}],"cc":[],"subject":"Hi",)"
        R"("text_body":"x","attachments":[],"references":[]})"));
    core.send(input, 0, true);
  });
  restart();
  EXPECT_EQ(count(*store, "action_queue"), 0);
  EXPECT_EQ(count(*store, "messages"), messages_before);
  EXPECT_EQ(drain_now(), 0u);
  EXPECT_TRUE(delivered().empty());
}

// The server accepts the data and never answers the QUIT that follows, and
// the process is killed while it waits for that answer: the send was done
// from the moment of the acceptance, and the next start sends nothing.
TEST_F(OutboxCrash, KilledWhileTheQuitGoesUnansweredLeavesTheSendDone) {
  namespace fake = testing::fake;
  const auto& certs = imap_server_->certs();
  smtp::set_test_ca_file(certs.ca_cert);
  struct Restore {
    ~Restore() { smtp::set_test_ca_file(std::nullopt); }
  } restore;
  for (const bool library_road : {false, true}) {
    SCOPED_TRACE(library_road ? "library road" : "pinned session");
    SetUp();
    testing::FakeSmtp server(
        {fake::start_tls(), fake::send("220 fake ESMTP\r\n"),
         fake::serve({{"EHLO", "250-localhost\r\n250 AUTH PLAIN\r\n"},
                      {"AUTH PLAIN\r\n", "334 \r\n"},
                      {"MAIL FROM:", "250 ok\r\n"},
                      {"RCPT TO:", "250 ok\r\n"},
                      {"DATA", "354 go\r\n"},
                      {"QUIT", ""},
                      // AUTH PLAIN with its credentials, or the credentials alone
                      {"", "235 ok\r\n"}})},
        library_road ? testing::FakeIdentity{certs.ca_signed_cert, certs.ca_signed_key}
                     : testing::FakeIdentity{certs.self_signed_cert, certs.self_signed_key});
    const auto id = queue_send(library_road ? "quitl" : "quitp", kNow);
    store.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto s = store::Store::open((dir / "ostrakon.sqlite3").string());
      auto smtp = smtp_client();
      smtp.port = server.port();
      if (library_road) {
        smtp.host = "localhost";
        smtp.pinned_cert_sha256.reset();
      }
      auto imap = imap_client();
      imap.connect();
      event::EventBus bus;
      process_outbox(smtp, imap, *s, bus, kA, self, dir / "attachments", kNow);
      _exit(3);  // the QUIT's reply never comes: the kill ends the child first
    }
    const bool quit_came = server.wait_for_line("QUIT", std::chrono::seconds(30));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(quit_came);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);

    restart();
    const auto row = store->get_action(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, ActionStatus::Done);
    EXPECT_EQ(row->last_error, std::nullopt);
    EXPECT_EQ(drain_now(), 0u);
    EXPECT_TRUE(delivered().empty());
    const auto& lines = server.transcript();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DATA\r\n"), 1);
  }
}

// A server that takes the data and closes without a verdict: the send is
// failed as possibly sent and the next drain sends nothing.
TEST_F(OutboxCrash, NoReplyToTheEndOfDataFailsTheSendAfterOneTransfer) {
  namespace fake = testing::fake;
  testing::FakeSmtp server({fake::start_tls(), fake::send("220 fake ESMTP\r\n"),
                            fake::serve({{"EHLO", "250-localhost\r\n250 AUTH PLAIN\r\n"},
                                         {"AUTH PLAIN", "235 ok\r\n"},
                                         {"MAIL FROM:", "250 ok\r\n"},
                                         {"RCPT TO:", "250 ok\r\n"},
                                         {"DATA", "354 close\r\n"}})},
                           testing::FakeIdentity{imap_server_->certs().self_signed_cert,
                                                 imap_server_->certs().self_signed_key});
  const auto id = queue_send("silent", kNow);
  auto smtp = smtp_client();
  smtp.port = server.port();
  auto imap = imap_client();
  imap.connect();
  for (int drain = 0; drain < 2; ++drain)
    EXPECT_EQ(process_outbox(smtp, imap, *store, events, kA, self, dir / "a", kNow), 0u);
  const auto row = store->get_action(id);
  EXPECT_EQ(row->status, ActionStatus::Failed);
  EXPECT_EQ(row->last_error, "invalid argument: " + std::string(kMaybeSent));
  const auto& lines = server.transcript();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DATA\r\n"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Subject: silent\r\n"), 1);
  EXPECT_EQ(server.problems(), "");
}

}  // namespace
}  // namespace ostrakon::outbox::test
