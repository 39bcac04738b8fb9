// The IMAP client against Dovecot announcing only IMAP4rev1 and IDLE.
#include <gtest/gtest.h>

#include "error/core_error.h"
#include "imap/client.h"
#include "testing/dovecot.h"

namespace ostrakon::imap {
namespace {

using testing::Dovecot;
using testing::make_message;

TEST(ImapMinimalPeer, NoExtensionsMeansNoEnableAndBareExpunge) {
  Dovecot server({.capabilities = "IMAP4rev1 IDLE"});
  server.create_mailbox("Box");
  for (int i = 0; i < 3; ++i) server.deliver("Box", make_message("m" + std::to_string(i)));
  auto make_client = [&] {
    ImapClient c;
    c.host = "127.0.0.1";
    c.port = server.starttls_port();
    c.security = Security::StartTls;
    c.login = server.user();
    c.password = server.password();
    c.pinned_cert_sha256 = server.self_signed_sha256();
    return c;
  };
  ImapClient c = make_client();
  EXPECT_EQ(c.connect(), (std::vector<std::string>{"IMAP4rev1", "IDLE"}));
  EXPECT_FALSE(c.qresync_enabled);
  try {
    c.select("Box", SelectMode::qresync(1, 1));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::QresyncRejected);
    EXPECT_STREQ(e.what(), "qresync rejected: QRESYNC requested but not enabled for this session");
  }
  c.select("Box", SelectMode::plain());
  auto envs = c.fetch_envelopes({1, 2, 3});
  ASSERT_EQ(envs.size(), 3u);
  EXPECT_FALSE(envs[0].modseq);
  // Without UIDPLUS a bare EXPUNGE also takes every other \Deleted message.
  server.add_flags("Box", 3, "\\Deleted");
  c.expunge("Box", {1});
  EXPECT_EQ(server.uids("Box"), std::vector<uint32_t>{2});

  // Last, since Dovecot delays logins from an address after a failed one.
  ImapClient wrong = make_client();
  wrong.password = "wrong";
  try {
    wrong.connect();
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid argument: auth: login failed: NO ", 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(wrong.has_session());
}

}  // namespace
}  // namespace ostrakon::imap
