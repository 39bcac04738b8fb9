// An IDLE that fails right after a good pass: the loop only logs it, backs
// off the first step (the good pass ended any run of failures before it),
// and its next pass, the folder walk being fresh, only reconnects and goes
// back to IDLE. Dovecot cannot refuse or drop an IDLE
// on demand; two scripts can (one per connection, the account moved from
// the first to the second in between).
#include <gtest/gtest.h>

#include <filesystem>

#include "account_loops/registry.h"
#include "core/core.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "testing/log_capture.h"
#include "testing/store_fixture.h"
#include "tests/account_loops/support/loop_fixture.h"

namespace ostrakon::account_loops {
namespace {

using namespace std::chrono_literals;
using testing_support::account_on;
using testing_support::EventLog;
using testing_support::eventually;
using testing_support::RecordingSleeper;

const AccountId kAccount("A");

std::string greeting_and_login() {
  return "TLS\nS: * OK fake ready\nC: A0001 LOGIN \"user\" \"pw\"\nS: A0001 OK in\n"
         "C: A0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE\nS: A0002 OK done\n";
}

// The server's part once the client sends IDLE under `tag`.
using IdleFailure = std::string (*)(const std::string& tag);

std::string select_then_idle(int select_tag, IdleFailure failure) {
  const auto tag = [](int n) {
    const std::string digits = std::to_string(n);
    return "A" + std::string(4 - digits.size(), '0') + digits;
  };
  return "C~ " + tag(select_tag) + " SELECT \"INBOX\"\nS: * 0 EXISTS\n" +
         "S: * OK [UIDVALIDITY 7] ok\nS: " + tag(select_tag) + " OK [READ-WRITE] done\n" +
         "C: " + tag(select_tag + 1) + " IDLE\n" + failure(tag(select_tag + 1)) + "\n";
}

TEST(IdleFailureAfterAGoodPass, OnlyLoggedThenAQuickPassTwoSecondsLater) {
  struct Case {
    const char* what;
    IdleFailure failure;
    bool retry_is_told;  // whether the same failure on the retry raises an error event
  };
  const Case cases[] = {
      {"a refused IDLE",
       [](const std::string& tag) { return "S: " + tag + " NO [UNAVAILABLE] idle not now"; }, true},
      {"a dropped connection",
       [](const std::string&) { return std::string("S: + idling\nWAIT 100\nX"); }, false},
  };
  testing::TempDir dir;
  const auto certs = testing::make_test_certificates(dir.path());
  const testing::FakeTlsIdentity tls{certs.self_signed_cert, certs.self_signed_key};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    // The full pass: the list holds one folder the walk skips.
    testing::FakeImapServer first(
        greeting_and_login() +
            "C: A0003 LIST \"\" *\nS: * LIST (\\Noselect) \"/\" \"Parent\"\n"
            "S: A0003 OK done\n" +
            select_then_idle(4, c.failure),
        tls);
    // The quick pass: no LIST, straight from the login to the inbox.
    testing::FakeImapServer second(greeting_and_login() + select_then_idle(3, c.failure), tls);

    std::filesystem::remove_all(dir.path() / "store");
    std::filesystem::create_directories(dir.path() / "store");
    auto store =
        testing::open_store_with_inbox(dir.path() / "store" / "ostrakon.sqlite3", "me@home.org");
    store->upsert_account(
        account_on("A", "me@home.org", first.port(), "user", certs.self_signed_sha256));
    // Asked for attention before: the good login clears it, the IDLE
    // failure (not a refused login) does not bring it back.
    store->set_account_state(kAccount, AccountState::Attention);
    auto secrets = std::make_shared<testing::MemorySecretStore>();
    secrets->set(secret_ref_for(kAccount), "pw");
    core::Engine engine(core::Core::create(store, secrets));
    EventLog events(engine.lock()->events());

    RecordingSleeper sleeper;
    sleeper.on_sleep = [&](size_t n) {
      if (n == 1) {
        auto a = store->get_account(kAccount);
        a.imap.port = second.port();
        store->upsert_account(a);
      }
      return n < 2;
    };
    {
      SchedulerRegistry registry(engine, sleeper.sleeper());
      registry.spawn_account_loop(kAccount);
      ASSERT_TRUE(eventually([&] { return sleeper.delays().size() == 2; }, 30s));
    }
    EXPECT_EQ(first.finish(), "");
    EXPECT_EQ(second.finish(), "");

    EXPECT_EQ(sleeper.delays(), (std::vector<int64_t>{2000, 2000}));
    EXPECT_EQ(log.count("sync: начинаю проход по аккаунту A"), 2u);
    EXPECT_EQ(log.count("account A: sync cycle failed (attempt 1), retry in 2000ms: "), 2u);
    EXPECT_EQ(log.count("sync: IDLE аккаунта A прерван ("), c.retry_is_told ? 1u : 2u);
    EXPECT_EQ(store->get_account(kAccount).state, AccountState::Ok);
    EXPECT_EQ(events.count<event::AccountsChanged>(), 1u);
    // The first failure after a success never reaches the user; the second
    // in a row does unless it is a broken connection.
    const auto errors = events.errors();
    if (c.retry_is_told) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].rfind("Ящик me@home.org перестал получать обновления: ", 0), 0u)
          << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST(IdleFailureAfterAGoodPass, FailuresBeforeTheGoodPassDoNotLengthenTheBackOff) {
  testing::TempDir dir;
  const auto certs = testing::make_test_certificates(dir.path());
  testing::LogCapture log;
  testing::FakeImapServer server(
      greeting_and_login() +
          "C: A0003 LIST \"\" *\nS: * LIST (\\Noselect) \"/\" \"Parent\"\nS: A0003 OK done\n" +
          select_then_idle(4,
                           [](const std::string& tag) { return "S: " + tag + " NO idle not now"; }),
      testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
  auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@home.org");
  store->upsert_account(account_on("A", "me@home.org", testing_support::closed_port(), "user",
                                   certs.self_signed_sha256));
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->set(secret_ref_for(kAccount), "pw");
  core::Engine engine(core::Core::create(store, secrets));

  // Four passes fail on the closed port; the fifth reaches the server.
  RecordingSleeper sleeper;
  sleeper.on_sleep = [&](size_t n) {
    if (n == 4) {
      auto a = store->get_account(kAccount);
      a.imap.port = server.port();
      store->upsert_account(a);
    }
    return n < 5;
  };
  {
    SchedulerRegistry registry(engine, sleeper.sleeper());
    registry.spawn_account_loop(kAccount);
    ASSERT_TRUE(eventually([&] { return sleeper.delays().size() == 5; }, 30s));
  }
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(sleeper.delays(), (std::vector<int64_t>{2000, 4000, 8000, 16000, 2000}));
  EXPECT_EQ(log.count("account A: sync cycle failed (attempt 1), retry in 2000ms: "), 2u);
  EXPECT_EQ(log.count("account A: sync cycle failed (attempt 5)"), 0u);
}

}  // namespace
}  // namespace ostrakon::account_loops
