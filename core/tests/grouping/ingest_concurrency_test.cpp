// Ingest, merge and the local changes of other threads on the same rows:
// nothing one thread writes may be lost to another's ingest.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "grouping/conversation.h"
#include "grouping/ingest.h"
#include "grouping/merge.h"
#include "identity/graph.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::grouping {
namespace {

constexpr int64_t kNow = 1'000'000;

// Each test gets a fresh store file with account "A", an inbox and an archive; its threads all
// work through the one store object.
class IngestConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    store = store::Store::open((dir / "ostrakon.sqlite3").string());
    Account account;
    account.id = AccountId("A");
    account.email = "me@home.org";
    account.imap.host = account.smtp.host = "localhost";
    account.secret_ref = "ref";
    store->upsert_account(account);
    for (auto [id, use] :
         {std::pair{"inbox", SpecialUse::Inbox}, {"archive", SpecialUse::Archive}}) {
      Folder f;
      f.id = FolderId(id);
      f.account_id = account.id;
      f.path = f.name = id;
      f.special_use = use;
      store->upsert_folder(f);
    }
  }

  // Builds an inbox message whose id, header and snippet share one name. All of them reply to
  // <first@ex>, which no test stores, and carry the same subject. The date follows the uid (uid 1
  // gives 1001), so a higher uid is also a later message.
  static Message message(const std::string& id, const std::string& from, uint32_t uid) {
    Message m;
    m.id = MessageId(id);
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.uid = uid;
    m.message_id_header = "<" + id + "@ex>";
    m.in_reply_to = "<first@ex>";
    m.subject = "Re: the same subject";
    m.snippet = "snippet " + id;
    m.from = {Address{std::nullopt, from}};
    m.to = {Address{std::nullopt, "me@home.org"}};
    m.date = 1000 + uid;
    return m;
  }

  int64_t count(const std::string& sql) {
    return store->with_conn([&](store::Conn& c) {
      return *c.query_one(sql, [](const store::Row& r) { return r.i64_at(0); });
    });
  }

  // Declared before the store, so the fixture lets go of the store before the directory that holds
  // its file.
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  identity::SelfSet self{{"me@home.org"}};
};

TEST_F(IngestConcurrency, LocalChangesSurviveIngestIntoTheSameConversation) {
  constexpr int kExisting = 500;
  constexpr int kIncoming = 15;
  std::vector<Message> batch;
  // Takes uids 1 to 500; the messages arriving later start at 1000, so no uid in the inbox is used
  // twice.
  for (int i = 0; i < kExisting; ++i)
    batch.push_back(message("m" + std::to_string(i), "anna@example.org", i + 1));
  ingest_messages(*store, batch, self, kNow);
  // One sender means one conversation, so any message of the batch would lead to it.
  const auto conversation = store->get_message(MessageId("m0")).conversation_id.value();

  std::atomic<int> running{4};
  auto finish = [&] { --running; };
  std::thread ingester([&] {
    for (int i = 0; i < kIncoming; ++i) {
      ingest_message(*store, message("new" + std::to_string(i), "anna@example.org", 1000 + i), self,
                     kNow);
    }
    finish();
  });
  std::thread reader([&] {
    // Flags m0 to m39 while the mover takes m400 to m409. The ranges do not overlap, so the counts
    // of 40 and 10 below hold however the threads interleave.
    for (int i = 0; i < 40; ++i)
      store->set_message_flags(MessageId("m" + std::to_string(i)), {Flag::Seen});
    finish();
  });
  std::thread mover([&] {
    for (int i = 400; i < 410; ++i)
      store->move_message_local(MessageId("m" + std::to_string(i)), FolderId("archive"));
    finish();
  });
  std::thread pinner([&] {
    // Ends on i = 5, which pins. An ingest that wrote back a conversation row read earlier could
    // undo this pin or the mute.
    for (int i = 0; i < 6; ++i) store->set_conversation_pin(conversation, i % 2 == 1);
    store->set_conversation_mute(conversation, true);
    finish();
  });
  for (auto* t : {&ingester, &reader, &mover, &pinner}) t->join();
  ASSERT_EQ(running, 0);

  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE flags_json = '[\"seen\"]'"), 40);
  // A local move also drops the uid, which belonged to the inbox; a moved row that got its old uid
  // or folder back from an ingest would be missing here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE folder_id = 'archive' AND uid IS NULL"), 10);
  auto stored = store->get_conversation(conversation);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->pinned);
  EXPECT_TRUE(stored->muted);
  // 500 + 15 = 515: the ten archived messages still belong to the conversation.
  EXPECT_EQ(stored->total_count, kExisting + kIncoming);
  // Every message is in one thread (the subjects match), rooted at the first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE thread_id = 'm0'"), kExisting + kIncoming);
}

TEST_F(IngestConcurrency, MergeDuringIngestLeavesNoMessageOutside) {
  constexpr int kSources = 6;
  constexpr int kPerSource = 8;
  const auto target =
      identity::resolve_or_create(*store, "target@example.org", std::nullopt, kNow, self);
  ingest_message(*store, message("t0", "target@example.org", 1), self, kNow);
  std::vector<IdentityId> sources;
  for (int s = 0; s < kSources; ++s) {
    const auto address = "s" + std::to_string(s) + "@example.org";
    // Gives each source an identity before the threads start; the lookup on the next line relies
    // on it.
    ingest_message(*store, message("first-" + std::to_string(s), address, 10 + s), self, kNow);
    sources.push_back(store->identity_for_address(address)->id);
  }

  std::thread ingester([&] {
    uint32_t uid = 100;
    // Going round all the sources in each pass spreads every source's mail over the whole run, so
    // its messages can land before, during or after its own merge. Once merged, the address has to
    // lead to the target.
    for (int round = 0; round < kPerSource; ++round) {
      for (int s = 0; s < kSources; ++s) {
        const auto id = "r" + std::to_string(round) + "-" + std::to_string(s);
        ingest_message(*store, message(id, "s" + std::to_string(s) + "@example.org", uid++), self,
                       kNow);
      }
    }
  });
  std::thread merger([&] {
    for (const auto& source : sources)
      grouping::merge_identities(*store, source, target, "manual-" + target.text(), self);
  });
  ingester.join();
  merger.join();

  const auto conversation = store->conversation_for_identity(target);
  ASSERT_TRUE(conversation);
  // One message for the target, 6 first ones and 6 * 8 = 48 from the thread make 55.
  const int64_t total = 1 + kSources + kSources * kPerSource;
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = '" +
                  conversation->id.text() + "'"),
            total);
  // The merges leave no source behind, and an ingest running alongside must not create one again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM identities"), 1);
  // The last ingest may have come before the last merge; recompute once to
  // see that the stored counts are what the rows say.
  recompute_conversation_aggregates(*store, conversation->id, self);
  EXPECT_EQ(store->get_conversation(conversation->id)->total_count, total);
}

TEST_F(IngestConcurrency, TwoLoopsMeetingTheSameNewSendersMakeOneIdentityEach) {
  constexpr int kSenders = 25;
  // Both threads use the same 25 addresses in the same order, which makes them likely to meet on a
  // new one. Prefix and uid base keep their messages distinct. Looking up a sender and creating it
  // must act as one step, or both threads could create it.
  auto run = [&](const std::string& prefix, uint32_t uid_base) {
    for (int s = 0; s < kSenders; ++s) {
      ingest_message(*store,
                     message(prefix + std::to_string(s), "new" + std::to_string(s) + "@example.org",
                             uid_base + s),
                     self, kNow);
    }
  };
  std::thread a([&] { run("a", 1); });
  std::thread b([&] { run("b", 1000); });
  a.join();
  b.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM identities"), kSenders);
  // Each sender wrote once per thread. A lost update would leave a count at 1, even with a single
  // identity.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE total_count = 2"), kSenders);
  EXPECT_EQ(count("SELECT COUNT(*) FROM identity_addresses WHERE message_count = 2"), kSenders);
}

// A batch written on the writer's thread while this one reads the store (as
// the initial sync fetches the next batch meanwhile) gives the rows of a
// batch written here.
TEST_F(IngestConcurrency, ABatchWrittenOnItsOwnThreadWhileOthersRead) {
  std::vector<Message> batch;
  for (uint32_t uid = 1; uid <= 60; ++uid) {
    // The remainder gives seven senders, peer0 to peer6, and so seven conversations: remainders 1
    // to 4 get nine messages each, the other three eight, 36 + 24 = 60.
    batch.push_back(
        message("m" + std::to_string(uid), "peer" + std::to_string(uid % 7) + "@ex.org", uid));
  }
  auto filing = ingest_messages_async(store, batch, identity::SelfSet{{"me@home.org"}}, kNow);
  // The results are ignored because they depend on how far the writer has got; the reads only have
  // to run alongside it.
  for (int i = 0; i < 20; ++i) {
    store->list_folders(AccountId("A"));
    store->fts_search("\"snippet\"*", 5);
  }
  // Collected before the counts below, which would otherwise look at a batch still being written.
  const auto outcomes = filing.get();
  ASSERT_EQ(outcomes.size(), batch.size());
  for (const auto& outcome : outcomes) {
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.conversation);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 60);
  // The search index must hold one row per message, just as the messages table does.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 60);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 7);
  EXPECT_EQ(count("SELECT SUM(total_count) FROM conversations"), 60);
}

}  // namespace
}  // namespace ostrakon::grouping
