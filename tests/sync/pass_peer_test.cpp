// The sync pass and the manual sync against a real Dovecot: the quick path
// after a recent walk, the password check before connecting, the error
// event rules, the outbox connection, and the forced inbox reconcile.
#include <gtest/gtest.h>

#include <algorithm>

#include "actions/local.h"
#include "actions/process.h"
#include "core/core.h"
#include "model/action.h"
#include "sync/strategy.h"
#include "testing/dovecot.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

using testing::Dovecot;

// Runs sync passes against a live IMAP server and judges each by its traces: events published,
// logins in the server's log, rows in the local store and the recorded time of the last full pass.
// The fixture joins server, store, secrets and core around one account and subscribes to events
// before a test starts a sync. Tests pass their own clock values, so age limits and undo holds are
// reached without waiting. Events and logins pile up during a test, so the tests empty the queue
// or take a login baseline before the step they measure.
const AccountId kAccount("A");
constexpr int64_t kNow = 1'800'000'000'000;

// Members are destroyed in reverse order of declaration, so the temporary directory, declared
// first, outlives the store and core that use paths inside it.
class Pass : public ::testing::Test {
 public:
  void SetUp() override {
    server = std::make_unique<Dovecot>();
    store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "alice@example.org");
    Account a = store->get_account(kAccount);
    a.imap.host = a.smtp.host = "127.0.0.1";
    a.imap.port = server->tls_port();
    a.smtp.port = 1;  // the drain never gets as far as sending here
    a.login = server->user();
    a.secret_ref = secret_ref_for(kAccount);
    a.pinned_cert_sha256 = server->self_signed_sha256();
    store->upsert_account(a);
    secrets->set(a.secret_ref, server->password());
    core = std::make_unique<Core>(Core::create(store, secrets));
    core->set_attachments_dir(dir.path() / "attachments");
    handle = core->sync_handle();
    // A receiver belongs to the core it subscribed to, so it has to be replaced whenever the core
    // is.
    events = std::make_unique<event::Receiver>(handle.events.subscribe());
  }

  // Takes what is queued now and does not wait for more. Results that hold something other than a
  // CoreEvent are consumed but left out. Calling it and ignoring the result discards events from
  // earlier steps.
  std::vector<event::CoreEvent> drain() {
    std::vector<event::CoreEvent> out;
    while (auto r = events->try_recv())
      if (auto* e = std::get_if<event::CoreEvent>(&*r)) out.push_back(*e);
    return out;
  }
  template <typename T>
  static size_t count_of(const std::vector<event::CoreEvent>& all) {
    return std::count_if(all.begin(), all.end(),
                         [](const auto& e) { return std::holds_alternative<T>(e); });
  }
  static std::vector<std::string> errors(const std::vector<event::CoreEvent>& all) {
    std::vector<std::string> out;
    for (const auto& e : all)
      if (auto* x = std::get_if<event::Error>(&e)) out.push_back(x->message);
    return out;
  }
  // The count covers the server's whole log so far, so a test compares two readings. Searching on
  // from at + 1 keeps the same entry from being found twice.
  size_t logins() const {
    const auto log = server->log();
    size_t n = 0;
    for (size_t at = log.find("Login: user=<"); at != std::string::npos;
         at = log.find("Login: user=<", at + 1))
      ++n;
    return n;
  }
  // Puts the action straight into the store, without going through the core's send command. Only
  // the due time varies.
  void queue_send(int64_t send_after) {
    Action a;
    a.id = ActionId::generate();
    a.account_id = kAccount;
    a.action_type = ActionType::Send;
    SendPayload p;
    p.envelope_from = "alice@example.org";
    p.envelope_to = {"bob@example.org"};
    p.mime_b64 = "";
    p.send_after = send_after;
    a.payload_json = p.to_json();
    a.created_at = kNow;
    store->enqueue_action(a);
  }

  testing::TempDir dir;
  std::unique_ptr<Dovecot> server;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
  std::unique_ptr<Core> core;
  SyncHandle handle;
  std::unique_ptr<event::Receiver> events;
};

TEST_F(Pass, RecentWalkTakesTheQuickPathWithoutConnectionOrProgressEvents) {
  struct Case {
    const char* name;
    std::optional<int64_t> last_walk;
    bool quick;
  };
  // The limit is exclusive: an age of 59999 ms is still recent, 60000 ms is not. A walk recorded
  // 5000 ms in the future gives an age of -5000, which also counts as recent.
  const Case cases[] = {
      {"no walk on record", std::nullopt, false},
      {"59999 ms ago", kNow - 59'999, true},
      {"60000 ms ago", kNow - 60'000, false},
      {"clock set back", kNow + 5'000, true},
  };
  for (const auto& c : cases) {
    auto map = std::make_shared<LastPassMap>();
    if (c.last_walk) map->set(kAccount.text(), *c.last_walk);
    // The copy gets its own map, so a case neither sees nor changes the last pass recorded in the
    // fixture's handle.
    SyncHandle h = handle;
    h.last_full_pass = map;
    drain();
    auto client = h.sync_and_drain_inner(kAccount, kNow, true);
    EXPECT_TRUE(client.has_session()) << c.name;
    const auto all = drain();
    EXPECT_EQ(count_of<event::ConnectionState>(all), c.quick ? 0u : 1u) << c.name;
    EXPECT_EQ(count_of<event::SyncProgress>(all) > 0, !c.quick) << c.name;
    // A quick pass leaves the old time in place. After a walk at kNow - 59999 the map keeps that
    // value, so repeated quick passes cannot postpone the next full walk.
    EXPECT_EQ(map->get(kAccount.text()), c.quick ? c.last_walk : kNow) << c.name;
  }
  // Without may-skip the map is not consulted.
  handle.last_full_pass->set(kAccount.text(), kNow);
  drain();
  handle.sync_and_drain_inner(kAccount, kNow + 1, false);
  EXPECT_EQ(count_of<event::ConnectionState>(drain()), 1u);
  EXPECT_EQ(handle.last_full_pass->get(kAccount.text()), kNow + 1);
}

TEST_F(Pass, MissingPasswordFailsBeforeConnecting) {
  secrets->remove(secret_ref_for(kAccount));
  const size_t before = logins();
  try {
    // Notification is on here, so the empty event queue checked below is not due to it being
    // switched off.
    handle.sync_and_drain(kAccount, kNow, true, false);
    FAIL() << "no error";
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "invalid argument: auth: no password in keychain");
    EXPECT_TRUE(sync::is_auth_error(e));
  }
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(logins(), before);
}

TEST_F(Pass, FailuresNotifyOnceUnlessAuthenticationOrTransient) {
  struct Case {
    const char* name;
    std::function<void(Pass&)> arrange;
    AccountId account;
    // These are tags that select the expected label, not message texts. An empty list means no
    // error event even when notification is on.
    std::vector<std::string> errors;  // events with notify
  };
  const Case cases[] = {
      {"wrong password: the loop handles it",
       [](Pass& p) { p.secrets->set(secret_ref_for(kAccount), "wrong"); },
       kAccount,
       {}},
      {"connection refused, labelled with the email",
       [](Pass& p) {
         Account a = p.store->get_account(kAccount);
         a.imap.port = 1;
         p.store->upsert_account(a);
       },
       kAccount,
       {"prefix-email"}},
      {"removed account, labelled with the id", [](Pass&) {}, AccountId("GONE"), {"prefix-id"}},
  };
  for (const auto& c : cases) {
    // Rebuilds the fixture for each case, which writes the right port and password again.
    // Otherwise port 1 or the wrong password would carry over into the next case.
    SetUp();
    c.arrange(*this);
    drain();
    for (bool notify : {false, true}) {
      std::string display;
      try {
        handle.sync_and_drain(c.account, kNow, notify, false);
        ADD_FAILURE() << c.name;
      } catch (const CoreError& e) {
        display = e.what();
      }
      auto got = errors(drain());
      if (!notify) {
        EXPECT_TRUE(got.empty()) << c.name;
        continue;
      }
      ASSERT_EQ(got.size(), c.errors.size()) << c.name;
      if (got.empty()) continue;
      const std::string label =
          c.errors[0] == "prefix-email" ? "alice@example.org" : c.account.text();
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix.
      EXPECT_EQ(got[0].rfind("Не удалось обновить почту ящика " + label + ": ", 0), 0u) << got[0];
      // The cause without the technical prefixes.
      EXPECT_EQ(got[0].find("invalid argument: "), std::string::npos) << got[0];
      EXPECT_NE(display, "") << c.name;
    }
    // A failed pass leaves the stored account state alone, even after a wrong password.
    EXPECT_EQ(store->get_account(kAccount).state, AccountState::Ok) << c.name;
  }
}

TEST_F(Pass, PendingSendOpensTheDrainConnectionEvenBeforeItIsDue) {
  handle.sync_and_drain_inner(kAccount, kNow, false);
  const size_t plain = logins();
  // Due an hour after kNow, so the message cannot be sent in the next pass.
  queue_send(kNow + 3'600'000);
  handle.sync_and_drain_inner(kAccount, kNow + 1, false);
  // One login is the pass's own, the other is the outbox's separate connection.
  EXPECT_EQ(logins() - plain, 2u);
}

TEST_F(Pass, ManualSyncWalksAndReconcilesTheInboxEveryTime) {
  server->deliver("INBOX", testing::make_message("one"));
  handle.sync_account(kAccount, kNow);
  const FolderId inbox = store->folder_by_special_use(kAccount, SpecialUse::Inbox)->id;
  const auto id = *store->find_message_by_uid(kAccount, inbox, 1);
  // Both times lie within 60 seconds of the previous sync, where a pass allowed to skip would take
  // the quick path.
  for (int64_t at : {kNow + 1, kNow + 2}) {
    // The flag is set only in the local store, so the server does not have it and reconciling must
    // clear it. It is set again each round to show that the second sync reconciles too.
    store->set_message_flags(id, {Flag::Flagged});
    drain();
    handle.sync_account(kAccount, at);
    EXPECT_TRUE(store->get_message(id).flags.empty()) << at;
    EXPECT_EQ(count_of<event::ConnectionState>(drain()), 1u) << at;
    EXPECT_EQ(handle.last_full_pass->get(kAccount.text()), at);
  }
}

// Read, then archived at once: the pass replays both before it walks the
// folders, so the walk finds the message seen in Archive on the server and
// the local row keeps it seen.
TEST_F(Pass, AMessageReadThenArchivedQuicklyStaysReadInArchive) {
  server->deliver("INBOX", testing::make_message("read then archived"));
  // Brings the message into the local store, so that it has an id to act on.
  handle.sync_and_drain_inner(kAccount, kNow, false);
  const FolderId inbox = store->folder_by_special_use(kAccount, SpecialUse::Inbox)->id;
  const auto id = *store->find_message_by_uid(kAccount, inbox, 1);
  const identity::SelfSet self{{"alice@example.org"}};
  const int64_t read_at = kNow + 1'000;
  actions::apply_flag(*store, handle.events, self, kAccount, {id}, Flag::Seen, true, read_at);
  actions::apply_move_to_special(*store, handle.events, self, kAccount, {id}, SpecialUse::Archive,
                                 read_at + 500);

  // The clock is moved to the moment the undo hold of the move ends; the move was made at kNow +
  // 1500.
  handle.sync_and_drain_inner(kAccount, actions::undo_hold_ends(read_at + 500), false);
  EXPECT_TRUE(store->pending_actions().empty());
  EXPECT_TRUE(server->uids("INBOX").empty());
  ASSERT_EQ(server->uids("Archive").size(), 1u);
  // Asks the server itself, so a flag that is right only in the local store would not pass.
  const std::string flags =
      server->doveadm({"fetch", "-u", server->user(), "flags", "mailbox", "Archive"});
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  const auto row = store->get_message(id);
  EXPECT_EQ(row.folder_id, store->folder_by_special_use(kAccount, SpecialUse::Archive)->id);
  // The row keeps its id through the move but takes the UID the message has in Archive.
  EXPECT_EQ(row.uid, server->uids("Archive").at(0));
  EXPECT_NE(std::find(row.flags.begin(), row.flags.end(), Flag::Seen), row.flags.end());
}

TEST_F(Pass, ManualSyncWithWrongPasswordFailsWithoutEventOrStateChange) {
  secrets->set(secret_ref_for(kAccount), "wrong");
  try {
    handle.sync_account(kAccount, kNow);
    FAIL() << "no error";
  } catch (const CoreError& e) {
    EXPECT_TRUE(sync::is_auth_error(e)) << e.what();
  }
  EXPECT_TRUE(errors(drain()).empty());
  EXPECT_EQ(store->get_account(kAccount).state, AccountState::Ok);
  // A failed sync records no time, so it cannot make a later pass take the quick path.
  EXPECT_FALSE(handle.last_full_pass->get(kAccount.text()));
}

}  // namespace
}  // namespace ostrakon::core
