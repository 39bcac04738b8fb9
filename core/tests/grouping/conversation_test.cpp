// Recomputing many conversations at once against recomputing them one by
// one, on real store files holding the same mail.
#include "grouping/conversation.h"

#include <gtest/gtest.h>

#include <ostream>

#include "store/actions_ops.h"
#include "store/conversations.h"
#include "store/identities.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::grouping {
namespace {

const identity::SelfSet kSelf({"me@example.org"});

const std::vector<ConversationId> kConversations = {
    ConversationId("kept"),    ConversationId("trash-only"), ConversationId("gone"),
    ConversationId("undated"), ConversationId("dateless"),   ConversationId("untouched"),
    ConversationId("missing")};

void add_mail(store::Store& store, const std::string& id, const std::string& folder,
              const std::string& conversation, std::optional<int64_t> date,
              std::optional<int64_t> internaldate, std::vector<Flag> flags,
              std::vector<Address> to = {{std::nullopt, "me@example.org"}},
              std::vector<Address> cc = {}) {
  Message m;
  m.id = MessageId(id);
  m.account_id = AccountId("A");
  m.folder_id = FolderId(folder);
  m.conversation_id = ConversationId(conversation);
  m.snippet = "snippet of " + id;
  m.from = {Address{"Friend", conversation + "@example.org"}};
  m.to = std::move(to);
  m.cc = std::move(cc);
  m.date = date;
  m.internaldate = internaldate;
  m.flags = std::move(flags);
  store.upsert_message(m);
}

// Conversations with mail in "bulk" (a plain folder about to be emptied)
// and elsewhere, their figures computed while all of it was there.
std::shared_ptr<store::Store> store_with_bulk_mail(const std::filesystem::path& file) {
  auto store = testing::open_store_with_special_folders(file, "me@example.org");
  Folder bulk;
  bulk.id = FolderId("bulk");
  bulk.account_id = AccountId("A");
  bulk.path = bulk.name = "Bulk";
  store->upsert_folder(bulk);
  for (const auto& c : {"kept", "trash-only", "gone", "undated", "dateless", "untouched"}) {
    testing::add_conversation(*store, c);
  }
  store->with_conn([](store::Conn& c) {
    IdentityAddress second;
    second.identity_id = IdentityId("I-kept");
    second.address_normalized = "kept.work@example.org";
    store::upsert_identity_address(c, second);
    IdentityAddress first = second;
    first.address_normalized = "kept@example.org";
    store::upsert_identity_address(c, first);
  });
  // Unread in the inbox, read and newest-but-one in the archive (counted
  // for the latest, not for unread), and the newest of all in bulk.
  add_mail(*store, "k1", "inbox", "kept", 1000, std::nullopt, {});
  add_mail(*store, "k2", "inbox", "kept", 1500, std::nullopt, {Flag::Draft});
  add_mail(*store, "k3", "archive", "kept", 2000, std::nullopt, {Flag::Seen},
           {{std::nullopt, "me@example.org"}, {"Colleague", "Colleague@Example.ORG"}},
           {{std::nullopt, "kept.work@example.org"}, {std::nullopt, "third@example.org"}});
  add_mail(*store, "k4", "bulk", "kept", 3000, std::nullopt, {});
  // What stays is in Trash alone: the latest falls back to it.
  add_mail(*store, "t1", "trash", "trash-only", 500, std::nullopt, {});
  add_mail(*store, "t2", "bulk", "trash-only", 900, std::nullopt, {});
  add_mail(*store, "g1", "bulk", "gone", 700, std::nullopt, {});
  add_mail(*store, "g2", "bulk", "gone", 800, std::nullopt, {});
  // The latest left has no date but an internal date; one with neither
  // counts as time 0.
  add_mail(*store, "u1", "inbox", "undated", std::nullopt, 400, {});
  add_mail(*store, "u2", "inbox", "undated", std::nullopt, std::nullopt, {});
  add_mail(*store, "u3", "bulk", "undated", 5000, std::nullopt, {});
  // The one left has no time at all: the stored time stays.
  add_mail(*store, "d1", "inbox", "dateless", std::nullopt, std::nullopt, {});
  add_mail(*store, "d2", "bulk", "dateless", 600, std::nullopt, {});
  // Not in the emptied folder; a tie on the time goes to the later row.
  add_mail(*store, "n1", "sent", "untouched", 100, std::nullopt, {Flag::Seen});
  add_mail(*store, "n2", "inbox", "untouched", 100, std::nullopt, {Flag::Seen});
  store->with_conn([](store::Conn& c) {
    for (const auto& id : kConversations) recompute_conversation_aggregates(c, id, kSelf);
  });
  return store;
}

struct Figures {
  std::string id;
  int64_t last_message_at, unread_count, total_count;
  std::optional<std::string> snippet;
  int64_t participants_extra;
  friend bool operator==(const Figures&, const Figures&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Figures& f) {
    return out << f.id << " at " << f.last_message_at << ", " << f.unread_count << " unread of "
               << f.total_count << ", " << f.snippet.value_or("-") << ", +" << f.participants_extra;
  }
};

std::vector<Figures> figures(store::Store& store) {
  return store.with_conn([](store::Conn& c) {
    return c.query_all(
        "SELECT id, last_message_at, unread_count, total_count, snippet, participants_extra "
        "FROM conversations ORDER BY id",
        [](const store::Row& r) {
          return Figures{r.text_at(0), r.i64_at(1),      r.i64_at(2),
                         r.i64_at(3),  r.opt_text_at(4), r.i64_at(5)};
        });
  });
}

void empty_bulk(store::Store& store) {
  store.with_conn([](store::Conn& c) {
    store::delete_messages(c, {MessageId("k4"), MessageId("t2"), MessageId("g1"), MessageId("g2"),
                               MessageId("u3"), MessageId("d2")});
  });
}

TEST(RecomputeConversations, ManyAtOnceLeaveWhatOneByOneLeaves) {
  testing::TempDir dir;
  auto one_by_one = store_with_bulk_mail(dir / "one.sqlite3");
  auto at_once = store_with_bulk_mail(dir / "many.sqlite3");
  ASSERT_EQ(figures(*one_by_one), figures(*at_once));
  empty_bulk(*one_by_one);
  empty_bulk(*at_once);
  one_by_one->with_conn([](store::Conn& c) {
    for (const auto& id : kConversations) recompute_conversation_aggregates(c, id, kSelf);
  });
  at_once->with_conn(
      [](store::Conn& c) { recompute_conversations_aggregates(c, kConversations, kSelf); });

  const std::vector<Figures> expected = {
      {"dateless", 600, 1, 1, "snippet of d1", 1},   {"kept", 2000, 1, 3, "snippet of k3", 2},
      {"trash-only", 500, 0, 1, "snippet of t1", 1}, {"undated", 400, 2, 2, "snippet of u1", 1},
      {"untouched", 100, 0, 2, "snippet of n2", 1},
  };
  EXPECT_EQ(figures(*one_by_one), expected);
  EXPECT_EQ(figures(*at_once), expected);
}

}  // namespace
}  // namespace ostrakon::grouping
