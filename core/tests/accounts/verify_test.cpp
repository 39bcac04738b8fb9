// The check's assembly against a scripted IMAP server: the SMTP step runs
// only after a passed login, and with a pin only an SMTP failure that reads
// exactly as a TLS error is excused.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "accounts/verify.h"
#include "error/core_error.h"
#include "imap/client.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "testing/temp_dir.h"

namespace ostrakon::accounts {
namespace {

// The LOGIN line has to carry the same login and password that the loop below puts on the client.
// The CAPABILITY reply is the source of `kept`: the three names must come back in this order in
// each result that passed the login.
const std::string kLogsIn = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1 IDLE MOVE
S: A0002 OK done
)";

// Ends at the refusal, without a CAPABILITY exchange, which is why the refused case expects an
// empty capability list.
const std::string kRefusesLogin = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 NO [AUTHENTICATIONFAILED] Authentication failed.
)";

TEST(VerifyFull, SmtpRunsOnlyAfterTheLoginAndAPinExcusesOnlyTlsErrors) {
  testing::TempDir dir;
  const auto certs = testing::make_test_certificates(dir.path());
  struct Case {
    const char* name;
    const std::string& script;
    // Empty lets the SMTP step return normally; a value is thrown out of it.
    std::optional<CoreError> smtp_failure;
    bool pinned;
    VerifyResult expected;
    // The result alone can't show a skipped step: after a refused login it would look the same if
    // a passing SMTP step had run.
    bool smtp_called;
  };
  const std::vector<std::string> kept = {"IMAP4rev1", "IDLE", "MOVE"};
  // The three failures come from the same factory, so their text is what tells a TLS error from a
  // refused password or a time-out.
  const auto tls = CoreError::invalid_argument("tls: handshake with 127.0.0.1:1: unknown CA");
  const auto auth = CoreError::invalid_argument("smtp: auth failed: 535 bad credentials");
  const auto timeout = CoreError::invalid_argument("smtp: timed out reading the greeting");
  const Case cases[] = {
      {"both pass", kLogsIn, std::nullopt, false, {true, kept, std::nullopt, std::nullopt}, true},
      {"login refused: no SMTP step",
       kRefusesLogin,
       std::nullopt,
       false,
       {false, {}, "Неверный логин или пароль", std::nullopt},
       false},
      {"SMTP TLS error without a pin",
       kLogsIn,
       tls,
       false,
       {false, kept, std::string(kTlsErrorText), std::nullopt},
       true},
      {"SMTP TLS error with a pin: excused",
       kLogsIn,
       tls,
       true,
       {true, kept, std::nullopt, std::nullopt},
       true},
      {"SMTP auth error with a pin",
       kLogsIn,
       auth,
       true,
       {false, kept, "Неверный логин или пароль", std::nullopt},
       true},
      {"SMTP time-out with a pin",
       kLogsIn,
       timeout,
       true,
       {false, kept, "Сервер не отвечает (таймаут)", std::nullopt},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeImapServer server(
        c.script, testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
    imap::ImapClient imap;
    imap.host = "127.0.0.1";
    imap.port = server.port();
    imap.login = "user";
    imap.password = "pw";
    // Set in every case, because the server shows a self-signed certificate. The cases without a
    // pin differ only in the last argument of verify_full, so their IMAP login still goes through.
    imap.pinned_cert_sha256 = certs.self_signed_sha256;
    bool called = false;
    const auto result = verify_full(
        imap,
        [&] {
          // Set before the throw, so a step that fails still counts as called.
          called = true;
          if (c.smtp_failure) throw *c.smtp_failure;
        },
        c.pinned);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(called, c.smtp_called);
    // Replaces the used client first, so that it holds nothing open when finish() is called.
    imap = imap::ImapClient();
    EXPECT_EQ(server.finish(), "");
  }
}

}  // namespace
}  // namespace ostrakon::accounts
