/*
 * Exercises the identity graph on a real store: how an address is resolved to an identity, how two
 * identities are merged, how an address is split off again, and which pairs are proposed for
 * merging. The tests create identities through resolve, give them conversations through
 * add_message where needed, then read the rows back. A sighting updates the address row, while the
 * identity's name and self flag stay as they were at creation. Merging also moves messages and
 * conversations, whereas splitting moves the address alone.
 */
#include "identity/graph.h"

#include <gtest/gtest.h>

#include "grouping/merge.h"
#include "identity/avatar.h"
#include "store/store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::identity {
namespace {

// Each test starts with an empty graph in a new directory, which has to outlive the store opened
// in it.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = ostrakon::testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@home.org");
  }

  // Each call counts as a sighting, so repeated calls for one address raise its message_count.
  // Leaving out the name is not neutral: it clears the display name last seen.
  IdentityId resolve(const std::string& address, std::optional<std::string> name = std::nullopt,
                     int64_t now = 1000) {
    return resolve_or_create(*store, address, name, now, self);
  }

  // A message from `address` filed into the identity's conversation.
  void add_message(const std::string& id, const IdentityId& identity, int64_t date) {
    // Looks for an existing conversation first, so several messages for one identity share it.
    auto conversation = store->conversation_for_identity(identity);
    if (!conversation) {
      // Only the id and the identity are filled in. Counts and last date are not set here, so the
      // totals checked after a merge do not come from this helper.
      Conversation c;
      c.id = ConversationId("conv-" + identity.text());
      c.identity_id = identity;
      store->upsert_conversation(c);
      conversation = c;
    }
    Message m;
    m.id = MessageId(id);
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.conversation_id = conversation->id;
    m.date = date;
    m.snippet = "snippet " + id;
    store->upsert_message(m);
  }

  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  SelfSet self = SelfSet::from_addresses(std::string(" <ME@Home.org> "), {"alias@home.org"});
};

TEST_F(GraphTest, ResolveCreatesOnceAndRecordsSightings) {
  const auto anna = resolve(" <Anna@Example.ORG> ", std::string("   "), 1000);
  auto identity = store->get_identity(anna);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->canonical_name, "anna@example.org");  // a blank name does not count
  EXPECT_FALSE(identity->is_self);
  EXPECT_EQ(identity->avatar_color, avatar_index("anna@example.org"));

  EXPECT_EQ(resolve("anna@example.org", std::string("Anna"), 2000), anna);
  EXPECT_EQ(resolve("ANNA@example.org", std::nullopt, 3000), anna);  // clears the display name
  auto addresses = store->list_addresses(anna);
  ASSERT_EQ(addresses.size(), 1u);
  // Three sightings at 1000, 2000 and 3000 leave the first time 1000, the last time 3000 and a
  // count of 3. The name Anna from the second sighting was cleared by the third.
  EXPECT_EQ(addresses[0], (IdentityAddress{anna, "anna@example.org", std::nullopt, 1000, 3000, 3}));
  EXPECT_EQ(store->get_identity(anna)->canonical_name, "anna@example.org");

  // The self flag comes from the set given at creation only.
  const auto me = resolve("me@home.org", std::string("Me"));
  EXPECT_TRUE(store->get_identity(me)->is_self);
  EXPECT_EQ(store->get_identity(me)->canonical_name, "Me");
  EXPECT_TRUE(resolve_or_create(*store, "me@home.org", std::nullopt, 1, SelfSet{}) == me);
  EXPECT_TRUE(store->get_identity(me)->is_self);
  // The fixture's own set does hold this alias, but the call is given an empty one, so the
  // identity is created as an ordinary contact.
  const auto other = resolve_or_create(*store, "alias@home.org", std::nullopt, 1, SelfSet{});
  EXPECT_FALSE(store->get_identity(other)->is_self);

  // An IDN domain is held in its ASCII form.
  EXPECT_EQ(resolve("ivan@почта.рф"), resolve("IVAN@xn--80a1acny.xn--p1ai"));
}

// Later sightings within one pass (the same time) take a shorter write; the
// row must end as the full sighting leaves it, and an address whose identity
// row is gone must still get a new identity.
TEST_F(GraphTest, SightingsAtTheSameTimeLeaveTheFullSightingsRow) {
  const auto anna = resolve("anna@example.org", std::string("Anna"), 1000);
  EXPECT_EQ(resolve("ANNA@example.org", std::nullopt, 1000), anna);
  EXPECT_EQ(resolve("anna@example.org", std::string("A. Petrova"), 1000), anna);
  // First and last time are both 1000, yet the count is 3: sightings at an equal time are still
  // counted, and the latest display name replaces the one before.
  EXPECT_EQ(store->list_addresses(anna),
            (std::vector<IdentityAddress>{
                {anna, "anna@example.org", std::string("A. Petrova"), 1000, 1000, 3}}));
  EXPECT_EQ(store->get_identity(anna)->canonical_name, "Anna");

  // An address row left behind by its identity (written with the key checks
  // off) is claimed by a new identity, at the same time as well.
  store->with_conn([&](store::Conn& c) {
    c.exec_batch("PRAGMA foreign_keys = OFF");
    c.execute("DELETE FROM identities WHERE id = ?1", anna);
    c.exec_batch("PRAGMA foreign_keys = ON");
  });
  const auto claimed = resolve("anna@example.org", std::nullopt, 1000);
  EXPECT_NE(claimed, anna);
  ASSERT_TRUE(store->get_identity(claimed));
  // The address row is taken over, not made anew: the count goes on from 3 to 4 and the first time
  // stays 1000.
  EXPECT_EQ(
      store->list_addresses(claimed),
      (std::vector<IdentityAddress>{{claimed, "anna@example.org", std::nullopt, 1000, 1000, 4}}));
}

TEST_F(GraphTest, MergeFoldsConversationsAndAddresses) {
  const auto anna = resolve("anna@example.org");
  const auto anna2 = resolve("a.petrova@example.org");
  resolve("anna@mail.ru", std::nullopt, 500);
  // Gives anna a second address, so the merge has more than one to move. The identity it came from
  // stays behind without addresses.
  store->reassign_addresses(store->identity_for_address("anna@mail.ru")->id, anna);
  add_message("m1", anna, 100);
  add_message("m2", anna2, 200);
  store->with_conn([&](store::Conn& c) {
    c.execute("UPDATE conversations SET pinned = 1 WHERE identity_id = ?1", anna);
  });

  // Into an identity that has a conversation: its own pin state stays.
  grouping::merge_identities(*store, anna, anna2, "manual-" + anna2.text(), self);
  EXPECT_FALSE(store->get_identity(anna));
  EXPECT_EQ(store->get_identity(anna2)->manual_merge_group, "manual-" + anna2.text());
  // Two addresses from anna and one of its own.
  EXPECT_EQ(store->list_addresses(anna2).size(), 3u);
  auto conversation = store->conversation_for_identity(anna2);
  ASSERT_TRUE(conversation);
  // Only the conversation that is merged away was pinned. Its messages move over, but its pin does
  // not, because the target already has a conversation with its own state.
  EXPECT_FALSE(conversation->pinned);
  EXPECT_EQ(conversation->total_count, 2);
  EXPECT_EQ(conversation->last_message_at, 200);
  for (const char* id : {"m1", "m2"}) {
    EXPECT_EQ(store->get_message(MessageId(id)).conversation_id, conversation->id) << id;
  }
  // anna's conversation is gone, not merely emptied.
  EXPECT_EQ(store->list_all_conversation_ids().size(), 1u);

  // Into an identity without a conversation: one is created with the
  // merged conversation's pin and mute.
  const auto boris = resolve("boris@example.org");
  const auto boris2 = resolve("b@example.org");
  add_message("m3", boris, 300);
  store->with_conn([&](store::Conn& c) {
    c.execute("UPDATE conversations SET pinned = 1, muted = 1 WHERE identity_id = ?1", boris);
  });
  grouping::merge_identities(*store, boris, boris2, "manual-" + boris2.text(), self);
  auto created = store->conversation_for_identity(boris2);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->pinned);
  EXPECT_TRUE(created->muted);
  EXPECT_EQ(created->total_count, 1);
  EXPECT_EQ(store->get_message(MessageId("m3")).conversation_id, created->id);
}

TEST_F(GraphTest, MergeAndSplitRefuseSelfAndSameIdentity) {
  const auto me = resolve("me@home.org");
  const auto anna = resolve("anna@example.org");
  add_message("m1", anna, 100);
  // The lambdas capture by reference, so they must run while me and anna are in scope, as the loop
  // below does.
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {"merge into itself", [&] { grouping::merge_identities(*store, anna, anna, "g", self); },
       "invalid argument: cannot merge identity into itself"},
      {"merge self away", [&] { grouping::merge_identities(*store, me, anna, "g", self); },
       "invalid argument: cannot merge self identity (invariant #6: self-set never becomes a "
       "regular contact)"},
      {"merge into self", [&] { grouping::merge_identities(*store, anna, me, "g", self); },
       "invalid argument: cannot merge self identity (invariant #6: self-set never becomes a "
       "regular contact)"},
      {"split a self address", [&] { split(*store, " ME@home.org", std::nullopt, 5); },
       "invalid argument: cannot split a self-identity address (invariant #6)"},
  };
  for (const auto& c : cases) {
    try {
      // Reaching the next line means that the call was accepted. The message text is compared
      // exactly, so rewording an error requires a change here too.
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument) << c.name;
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }
  // Nothing changed.
  EXPECT_TRUE(store->get_identity(anna));
  // Checks that the refusals came before any write: no group was recorded and the self address
  // stayed where it was.
  EXPECT_FALSE(store->get_identity(me)->manual_merge_group);
  EXPECT_FALSE(store->get_identity(anna)->manual_merge_group);
  EXPECT_EQ(store->identity_for_address("me@home.org")->id, me);
}

TEST_F(GraphTest, SplitMovesOnlyTheAddress) {
  const auto anna = resolve("anna@example.org", std::string("Anna"), 100);
  resolve("anna@example.org", std::nullopt, 150);
  const auto work = resolve("anna@work.org", std::nullopt, 120);
  store->reassign_addresses(work, anna);
  store->delete_identity(work);
  add_message("m1", anna, 100);
  const auto before = store->conversation_for_identity(anna);

  const auto split_off = split(*store, "<Anna@Work.org>", std::string("Anna at work"), 900);
  EXPECT_NE(split_off, anna);
  auto identity = store->get_identity(split_off);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->canonical_name, "Anna at work");
  EXPECT_FALSE(identity->is_self);
  auto moved = store->list_addresses(split_off);
  ASSERT_EQ(moved.size(), 1u);
  // The row keeps its first time 120 and its count of 1, so splitting is not counted as a
  // sighting, but the last time becomes 900 and the given name replaces the display name.
  EXPECT_EQ(moved[0], (IdentityAddress{split_off, "anna@work.org", "Anna at work", 120, 900, 1}));
  EXPECT_EQ(store->list_addresses(anna).size(), 1u);
  // The messages stay with the old identity: its conversation is unchanged as a whole, and the new
  // identity has none until mail is filed for it.
  EXPECT_EQ(store->conversation_for_identity(anna), before);
  EXPECT_FALSE(store->conversation_for_identity(split_off));

  // An address not seen before is no error: it gets an identity named after the address and a row
  // with a count of 0, since no message has carried it yet.
  const auto fresh = split(*store, "new@example.org", std::nullopt, 900);
  EXPECT_EQ(store->get_identity(fresh)->canonical_name, "new@example.org");
  EXPECT_EQ(store->list_addresses(fresh)[0].message_count, 0);
}

TEST_F(GraphTest, MergeCandidatesFromTheStore) {
  const auto a = resolve("anna@example.org", std::string("Anna"));
  const auto b = resolve("petrova@example.org", std::string(" anna "));
  resolve("anna@other.org", std::string("ANNA"));
  resolve("me@home.org", std::string("Anna"));  // self
  auto candidates = merge_candidates(*store);
  ASSERT_EQ(candidates.size(), 1u);
  // The list is ordered by name: " anna " sorts before "Anna".
  EXPECT_EQ(candidates[0].identity_a, b);
  EXPECT_EQ(candidates[0].identity_b, a);
  // The name is quoted as identity_a holds it, outer spaces included.
  EXPECT_EQ(candidates[0].reason, "одинаковое имя « anna » и общий домен");
}

}  // namespace
}  // namespace ostrakon::identity
