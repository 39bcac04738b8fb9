// The IMAP client against Dovecot announcing only IMAP4rev1 and IDLE, and
// against Dovecot announcing no MOVE, with the commands it was sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "error/core_error.h"
#include "imap/client.h"
#include "testing/dovecot.h"

namespace ostrakon::imap {
namespace {

using testing::Dovecot;
using testing::make_message;

ImapClient client_of(const Dovecot& server) {
  ImapClient c;
  c.host = "127.0.0.1";
  c.port = server.tls_port();
  c.security = Security::Tls;
  c.login = server.user();
  c.password = server.password();
  c.pinned_cert_sha256 = server.self_signed_sha256();
  return c;
}

// The commands from the first SELECT on, without the session's end.
std::vector<std::string> after_select(std::vector<std::string> commands) {
  auto first = std::find_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("SELECT ", 0) == 0; });
  commands.erase(commands.begin(), first);
  std::erase(commands, "LOGOUT");
  return commands;
}

// A move is MOVE where the server announces it; elsewhere COPY, \Deleted
// and an expunge of exactly the moved originals: with UIDPLUS by UID, without
// it only while no other message of the folder is marked for deletion.
TEST(ImapNoMovePeer, MovesByCopyAndExpungesOnlyTheOriginals) {
  struct Case {
    const char* capabilities;
    bool other_deleted;  // another client marked message 3 for deletion
    std::vector<std::string> commands;
    std::vector<uint32_t> left_in_box;
    std::vector<uint32_t> left_flagged;  // what the outcome names
  } cases[] = {
      {"", false, {"SELECT \"Box\"", "UID MOVE 1:2 \"Dest\""}, {3}, {}},
      {"IMAP4rev1 IDLE UIDPLUS",
       true,
       {"SELECT \"Box\"", "UID COPY 1:2 \"Dest\"", "UID STORE 1:2 +FLAGS.SILENT (\\Deleted)",
        "UID EXPUNGE 1:2"},
       {3},
       {}},
      {"IMAP4rev1 IDLE",
       false,
       {"SELECT \"Box\"", "UID COPY 1:2 \"Dest\"", "UID STORE 1:2 +FLAGS.SILENT (\\Deleted)",
        "UID SEARCH DELETED", "EXPUNGE"},
       {3},
       {}},
      {"IMAP4rev1 IDLE",
       true,
       {"SELECT \"Box\"", "UID COPY 1:2 \"Dest\"", "UID STORE 1:2 +FLAGS.SILENT (\\Deleted)",
        "UID SEARCH DELETED"},
       {1, 2, 3},
       {1, 2}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.capabilities) + (k.other_deleted ? ", 3 marked deleted" : ""));
    Dovecot server({.capabilities = k.capabilities, .record_commands = true});
    server.create_mailbox("Box");
    server.create_mailbox("Dest");
    for (int i = 1; i <= 3; ++i) server.deliver("Box", make_message("m" + std::to_string(i)));
    if (k.other_deleted) server.add_flags("Box", 3, "\\Deleted");
    {
      ImapClient c = client_of(server);
      c.connect();
      c.select("Box", SelectMode::plain());
      const MoveOutcome outcome = c.move_messages({2, 1}, "Dest");
      EXPECT_EQ(outcome.left_in_source, k.left_flagged);
      EXPECT_TRUE(outcome.not_moved.empty());
      EXPECT_FALSE(outcome.failure);
      // Dovecot names the new UIDs also where it does not announce UIDPLUS.
      EXPECT_EQ(outcome.moved, (std::vector<MovedUid>{{1, 1}, {2, 2}}));
    }
    EXPECT_EQ(after_select(server.commands_received()), k.commands);
    EXPECT_EQ(server.uids("Box"), k.left_in_box);
    EXPECT_EQ(server.uids("Dest"), (std::vector<uint32_t>{1, 2}));  // copied once
    if (k.left_flagged.empty()) continue;

    // Once the other message is no longer marked, the originals go, and
    // only they.
    server.remove_flags("Box", 3, "\\Deleted");
    ImapClient c = client_of(server);
    c.connect();
    c.select("Box", SelectMode::plain());
    EXPECT_TRUE(c.expunge_exactly(k.left_flagged));
    EXPECT_EQ(server.uids("Box"), std::vector<uint32_t>{3});
  }
}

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
