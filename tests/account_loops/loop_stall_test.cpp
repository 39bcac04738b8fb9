// A loop stopped while its server stalls mid-exchange: the stop ends the
// wait at once, long before any time limit would, and nothing is emitted
// afterwards. Dovecot cannot be made to stall on demand; a script can.
#include <gtest/gtest.h>

#include <thread>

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

TEST(StalledServer, AStopEndsTheExchangeAtOnce) {
  struct Case {
    const char* what;
    std::string script;
  };
  // Each server answers nothing more after the step named, for ten minutes;
  // the client gives a silent server five. Only the stop ends the exchange
  // within the deadline below.
  const Case cases[] = {
      {"the login", "TLS\nS: * OK fake ready\nC~ A0001 LOGIN\nWAIT 600000\n"},
      {"the folder list",
       "TLS\nS: * OK fake ready\nC~ A0001 LOGIN\nS: A0001 OK in\nC: A0002 CAPABILITY\n"
       "S: * CAPABILITY IMAP4rev1 IDLE\nS: A0002 OK done\nC~ A0003 LIST\nWAIT 600000\n"},
  };
  testing::TempDir dir;
  const auto certs = testing::make_test_certificates(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    testing::FakeImapServer server(
        c.script, testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
    auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@home.org");
    store->upsert_account(
        account_on("A", "me@home.org", server.port(), "user", certs.self_signed_sha256));
    auto secrets = std::make_shared<testing::MemorySecretStore>();
    secrets->set(secret_ref_for(AccountId("A")), "pw");
    core::Engine engine(core::Core::create(store, secrets));
    EventLog events(engine.lock()->events());
    {
      SchedulerRegistry registry(engine);
      registry.spawn_account_loop(AccountId("A"));
      ASSERT_TRUE(eventually([&] { return log.count("sync: начинаю проход по аккаунту A") == 1; }));
      std::this_thread::sleep_for(500ms);  // into the stalled wait
      const size_t before = events.all().size();
      registry.abort_account_loop(AccountId("A"));
      EXPECT_TRUE(eventually([&] { return registry.reaping() == 0; }, 120s));
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(events.all().size(), before);
    }
    EXPECT_EQ(log.count("sync cycle failed"), 0u);
    server.finish();
  }
}

}  // namespace
}  // namespace ostrakon::account_loops
