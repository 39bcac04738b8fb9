/*
 * Runs the view model builders against a real SQLite store and checks what they add from it:
 * sender identity, folder kind, send state, avatar, label and address totals. The fixture fills
 * the store with folders and two identities before each test, and the tests then add actions,
 * accounts or a broken row of their own. The messages themselves are passed in as a vector and not
 * stored, so a result can depend on the store only through the ids and addresses they carry.
 */
#include "viewmodel/builders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "error/core_error.h"
#include "model/action.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::viewmodel {
namespace {

// Counts the statements that read one folder row.
int trace_folder_reads(unsigned, void* ctx, void* p, void*) {
  // For SQLITE_TRACE_STMT the third argument is the prepared statement. sqlite3_sql gives its text
  // with the parameters unbound, so the match below does not depend on which folder is read.
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  // The match is on the literal query text: rewording the store's folder query would leave the
  // count at 0.
  if (sql && std::string_view(sql).find("FROM folders WHERE id") != std::string_view::npos) {
    ++*static_cast<int*>(ctx);
  }
  return 0;
}

// The store handed out by the helper already holds account A and its inbox; SetUp adds the other
// folder kinds and the identities.
class ViewModelBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = ostrakon::testing::open_store_with_inbox(dir_ / "store.sqlite3", "me@example.com");
    const struct {
      const char* id;
      SpecialUse use;
    } folders[] = {{"sent", SpecialUse::Sent},       {"drafts", SpecialUse::Drafts},
                   {"trash", SpecialUse::Trash},     {"junk", SpecialUse::Junk},
                   {"archive", SpecialUse::Archive}, {"plain", SpecialUse::None}};
    for (const auto& f : folders) {
      Folder folder;
      folder.id = FolderId(f.id);
      folder.account_id = AccountId("A");
      folder.path = folder.name = f.id;
      folder.special_use = f.use;
      store_->upsert_folder(folder);
    }
    bob_.id = IdentityId("I-bob");
    bob_.canonical_name = "Bob";
    bob_.avatar_color = 4;
    store_->upsert_identity(bob_);
    lonely_.id = IdentityId("I-lonely");
    lonely_.canonical_name = "Nobody";
    lonely_.is_self = true;
    store_->upsert_identity(lonely_);
    // The last two arguments are last_seen and message_count. The newest address is the second one
    // added, so a list in insertion order would not pass for one ordered by last use.
    add_address(bob_.id, "bob@example.com", 100, 3);
    add_address(bob_.id, "bob+lists@example.com", 300, 4);
    add_address(bob_.id, "robert@example.org", 200, 5);
  }

  void add_address(const IdentityId& id, const std::string& address, int64_t last_seen,
                   int64_t count) {
    IdentityAddress a;
    a.identity_id = id;
    a.address_normalized = address;
    a.first_seen = 1;
    a.last_seen = last_seen;
    a.message_count = count;
    store_->upsert_identity_address(a);
  }

  // The id is made from the folder, so two messages in one folder share it. A test that looks
  // messages up by id has to overwrite it.
  static Message in(const char* folder, std::vector<Address> from) {
    Message m;
    m.id = MessageId(std::string("M-") + folder);
    m.account_id = AccountId("A");
    m.folder_id = FolderId(folder);
    m.from = std::move(from);
    return m;
  }

  // Declared before store_ because members are destroyed in reverse order: the fixture lets go of
  // the store before its directory object goes.
  ostrakon::testing::TempDir dir_;
  std::shared_ptr<store::Store> store_;
  Identity bob_, lonely_;
};

TEST_F(ViewModelBuilders, MessagesGetSenderIdentityAndFolderKind) {
  const std::vector<Message> messages = {
      in("inbox", {{"Bob", " <Bob+Lists@EXAMPLE.com>"}}),  // normalised, plus tag kept
      in("trash", {{{}, "bob@example.com"}}),
      in("junk", {{{}, "stranger@example.com"}}),
      in("drafts", {{"Me", "ME@example.com"}}),
      in("inbox", {}),
      in("trash", {{{}, "bob+other@example.com"}}),
      in("archive", {{{}, "robert@example.org"}}),
  };
  // Seven messages lie in five folders, inbox and trash twice, so a builder that read the folder
  // per message would count 7.
  int folder_reads = 0;
  store_->with_conn([&](store::Conn& c) {
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, trace_folder_reads, &folder_reads);
  });
  const auto vms = build_message_vms(messages, {"me@example.com"}, *store_);
  // Tracing stops before the loop below, whose own get_folder calls could add to the count, and
  // before the counter it points to goes out of scope.
  store_->with_conn([&](store::Conn& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });

  const struct {
    const char* identity;
    bool spam_trash, draft, outgoing;
  } want[] = {
      {"I-bob", false, false, false}, {"I-bob", true, false, false}, {"", true, false, false},
      {"", false, true, true},        {"", false, false, false},     {"", true, false, false},
      {"I-bob", false, false, false},
  };
  ASSERT_EQ(vms.size(), std::size(want));
  for (size_t i = 0; i < vms.size(); ++i) {
    EXPECT_EQ(vms[i].id, messages[i].id) << i;
    EXPECT_EQ(vms[i].from_identity_id.text(), want[i].identity) << i;
    EXPECT_EQ(vms[i].in_spam_trash, want[i].spam_trash) << i;
    EXPECT_EQ(vms[i].is_draft, want[i].draft) << i;
    EXPECT_EQ(vms[i].outgoing, want[i].outgoing) << i;
    EXPECT_EQ(vms[i].folder_id, messages[i].folder_id) << i;
    EXPECT_EQ(vms[i].folder_special_use, store_->get_folder(messages[i].folder_id).special_use)
        << i;
  }
  EXPECT_EQ(folder_reads, 5);  // inbox, trash, junk, drafts, archive: once each
}

// The copy a send put in Sent looks sent only once the server took it.
TEST_F(ViewModelBuilders, SentCopiesOfUndeliveredSendsAreSendingOrFailed) {
  const struct {
    const char* copy;
    ActionStatus status;  // of its send
    SendState state;
  } cases[] = {
      {"M-queued", ActionStatus::Pending, SendState::Sending},
      {"M-going", ActionStatus::InFlight, SendState::Sending},
      {"M-failed", ActionStatus::Failed, SendState::Failed},
      {"M-delivered", ActionStatus::Done, SendState::None},
  };
  std::vector<Message> messages;
  for (const auto& c : cases) {
    Action a;
    a.id = ActionId(std::string("S-") + c.copy);
    a.account_id = AccountId("A");
    a.action_type = ActionType::Send;
    a.target_json = "{}";
    SendPayload p;
    p.envelope_from = "me@example.com";
    p.envelope_to = {"bob@example.com"};
    // This is the link the builder follows: the queued send names the message that stands for it
    // in Sent, and the message itself carries no send state.
    p.optimistic_message_id = MessageId(c.copy);
    a.payload_json = p.to_json();
    a.status = c.status;
    store_->enqueue_action(a);
    Message m = in("sent", {{"Me", "me@example.com"}});
    // Replaces the shared M-sent id, so that each copy matches its own action.
    m.id = MessageId(c.copy);
    messages.push_back(m);
  }
  messages.push_back(in("sent", {{"Me", "me@example.com"}}));  // sent from elsewhere
  const auto vms = build_message_vms(messages, {"me@example.com"}, *store_);
  ASSERT_EQ(vms.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].copy);
    EXPECT_EQ(vms[i].send_state, cases[i].state);
    // A delivered send has nothing left to retry or cancel, so its action id is empty although the
    // action is still in the table.
    EXPECT_EQ(vms[i].send_action_id,
              cases[i].state == SendState::None ? "" : std::string("S-") + cases[i].copy);
  }
  EXPECT_EQ(vms.back().send_state, SendState::None);
  EXPECT_EQ(vms.back().send_action_id, "");
}

TEST_F(ViewModelBuilders, FirstStoreErrorEndsTheList) {
  // Written as raw SQL because the folder struct holds an enum and cannot carry an unknown kind.
  // Copying account_id from the inbox row keeps the new folder attached to an existing account.
  store_->with_conn([](store::Conn& c) {
    c.exec_batch(
        "INSERT INTO folders (id, account_id, path, name, special_use) "
        "SELECT 'odd', account_id, 'Odd', 'Odd', 'spam' FROM folders WHERE id = 'inbox'");
  });
  // The bad folder sits between two good ones, so the error must surface after a message was
  // already built, with no partial list returned.
  const std::vector<Message> messages = {in("inbox", {}), in("odd", {}), in("trash", {})};
  try {
    build_message_vms(messages, {}, *store_);
    // Reached when nothing was thrown; without it a silent success would pass the test.
    ADD_FAILURE() << "no error";
  } catch (const CoreError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid SpecialUse value \"spam\""), std::string::npos)
        << e.what();
  }
  // A folder id with no row is an error too, not a message with default folder fields.
  EXPECT_THROW(build_message_vms({in("missing", {})}, {}, *store_), CoreError);
}

TEST_F(ViewModelBuilders, AccountsGetAvatarAndLabel) {
  Account second = store_->get_account(AccountId("A"));
  second.id = AccountId("B");
  second.email = "b@example.com";
  second.login = "b-login";
  store_->upsert_account(second);
  // Six bytes encode to eight base64 characters without padding. The 0x00 in the middle shows that
  // the blob is not cut at a NUL, and the final 0xFF gives the slash at the end.
  store_->set_account_avatar(AccountId("A"), store::Blob{0x89, 'P', 'N', 'G', 0x00, 0xFF});
  store_->set_account_label(AccountId("A"), "Работа");

  const auto vms = build_account_vms(store_->list_accounts(), *store_);
  ASSERT_EQ(vms.size(), 2u);
  // Picks the records by id, so the test does not depend on the order in which the store lists
  // accounts.
  const AccountVm& a = vms[0].id == AccountId("A") ? vms[0] : vms[1];
  const AccountVm& b = vms[0].id == AccountId("A") ? vms[1] : vms[0];
  EXPECT_EQ(a.avatar_data_url, "data:image/png;base64,iVBORwD/");
  EXPECT_EQ(a.label, "Работа");
  EXPECT_EQ(a.login, std::nullopt);
  EXPECT_EQ(b.avatar_data_url, std::nullopt);
  EXPECT_EQ(b.label, std::nullopt);
  EXPECT_EQ(b.login, "b-login");

  // No avatar leaves whatever the record held.
  AccountVm kept = b;
  kept.avatar_data_url = "data:image/png;base64,AA==";
  enrich_avatar(*store_, kept);
  EXPECT_EQ(kept.avatar_data_url, "data:image/png;base64,AA==");
}

TEST_F(ViewModelBuilders, IdentitiesGetAddressesAndCounts) {
  // The second argument names the identities to be marked as spam only; here that is the one
  // without addresses.
  const auto vms = build_identity_vms({bob_, lonely_}, {IdentityId("I-lonely")}, *store_);
  ASSERT_EQ(vms.size(), 2u);
  // Addresses run from newest to oldest by last_seen (300, 200, 100), the first is also the
  // primary one, and the message count is the sum 3 + 4 + 5 = 12.
  EXPECT_EQ(vms[0], (IdentityVm{bob_.id,
                                "Bob",
                                "bob+lists@example.com",
                                {"bob+lists@example.com", "robert@example.org", "bob@example.com"},
                                false,
                                4,
                                12,
                                false}));
  // With no addresses the primary one is an empty string and the count is 0, while is_self still
  // comes from the stored identity.
  EXPECT_EQ(vms[1], (IdentityVm{lonely_.id, "Nobody", "", {}, true, 0, 0, true}));
}

}  // namespace
}  // namespace ostrakon::viewmodel
