// Two syncs of one folder at once (the loop's pass and a manual sync) file
// the same fetched batch: both succeed and each UID keeps one row, with and
// without Message-IDs.
#include <gtest/gtest.h>

#include <thread>

#include "grouping/ingest.h"
#include "store/store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::grouping {
namespace {

std::vector<Message> batch(bool with_message_ids) {
  std::vector<Message> out;
  for (uint32_t uid = 1; uid <= 40; ++uid) {
    Message m;
    m.id = MessageId::generate();
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.uid = uid;
    if (with_message_ids) m.message_id_header = "<m" + std::to_string(uid) + "@ex>";
    m.subject = "Subject " + std::to_string(uid);
    m.from = {Address{std::nullopt, "peer" + std::to_string(uid % 4) + "@ex.org"}};
    m.to = {Address{std::nullopt, "me@home.org"}};
    m.date = 1000 + uid;
    m.body_state = BodyState::Headers;
    out.push_back(m);
  }
  return out;
}

TEST(IngestConcurrency, TwoSyncsFileOneBatchIntoOneFolder) {
  for (bool with_ids : {true, false}) {
    SCOPED_TRACE(with_ids);
    testing::TempDir dir;
    auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@home.org");
    // Each pass maps the envelopes itself: new message ids every time.
    const auto first = batch(with_ids), second = batch(with_ids);
    std::vector<IngestOutcome> a, b;
    std::thread t1(
        [&] { a = ingest_messages(*store, first, identity::SelfSet{{"me@home.org"}}, 1); });
    std::thread t2(
        [&] { b = ingest_messages(*store, second, identity::SelfSet{{"me@home.org"}}, 2); });
    t1.join();
    t2.join();
    for (const auto* outcomes : {&a, &b}) {
      ASSERT_EQ(outcomes->size(), 40u);
      for (const auto& o : *outcomes) EXPECT_FALSE(o.error) << o.error->what();
    }
    const auto uids = store->list_message_uids(AccountId("A"), FolderId("inbox"));
    EXPECT_EQ(uids.size(), 40u);
    EXPECT_EQ(store->count_messages_in_folder(AccountId("A"), FolderId("inbox")), 40);
  }
}

}  // namespace
}  // namespace ostrakon::grouping
