/*
 * Checks how the store keeps identities, the addresses that belong to them and the link from an
 * identity through its conversations to its messages. The tests write a row, write it again or
 * move it, and read it back to see which columns follow the newer value and which hold on to the
 * older one. They also pin the sort orders, the answer for ids that do not exist, and which
 * identities count as spam only.
 */
#include <gtest/gtest.h>

#include "core/tests/store/support/fixtures.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

// Sets just the id, the name and a colour; the tests fill in further fields where they need them.
Identity identity(const std::string& id, const std::string& name) {
  Identity i;
  i.id = IdentityId(id);
  i.canonical_name = name;
  i.avatar_color = 3;
  return i;
}

class IdentitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { store = Store::open((dir / "ostrakon.sqlite3").string()); }
  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(IdentitiesTest, UpsertsKeepWhatTheyMustKeep) {
  auto anna = identity("i1", "Anna");
  anna.allow_remote_images = true;
  store->upsert_identity(anna);
  anna.canonical_name = "Anna P.";
  anna.allow_remote_images = false;  // not written over an existing row
  anna.notes = "note";
  anna.manual_merge_group = "manual-i1";
  store->upsert_identity(anna);
  // Name, notes and merge group come from the second write, while the permission for remote images
  // stays as first stored. Changing it takes set_identity_allow_remote_images.
  auto stored = store->get_identity(IdentityId("i1"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->canonical_name, "Anna P.");
  EXPECT_TRUE(stored->allow_remote_images);
  EXPECT_EQ(stored->notes, "note");
  EXPECT_EQ(stored->manual_merge_group, "manual-i1");

  store->upsert_identity(identity("i2", "Boris"));
  store->upsert_identity_address({IdentityId("i1"), "anna@example.org", "Anna", 100, 100, 5});
  // Moving the address keeps its first sighting and its count.
  store->upsert_identity_address({IdentityId("i2"), "anna@example.org", std::nullopt, 900, 950, 0});
  store->increment_address_message_count("anna@example.org");
  // Counting for an address that is not stored does nothing: no error, and no new row.
  store->increment_address_message_count("nobody@example.org");
  auto addresses = store->list_addresses(IdentityId("i2"));
  ASSERT_EQ(addresses.size(), 1u);
  // The first sighting stays 100 and not 900, the last one moves to 950, and the count is the
  // stored 5 plus one increment. The display name follows the second write and becomes empty.
  EXPECT_EQ(addresses[0], (IdentityAddress{IdentityId("i2"), "anna@example.org", std::nullopt, 100, 950, 6}));
  EXPECT_TRUE(store->list_addresses(IdentityId("i1")).empty());
  EXPECT_EQ(store->identity_for_address("anna@example.org")->id, IdentityId("i2"));
  // Lookup compares the address exactly, so callers must pass it in its normalized form.
  EXPECT_FALSE(store->identity_for_address("ANNA@example.org"));
}

TEST_F(IdentitiesTest, OrdersAndMissingRows) {
  for (auto [id, name] : {std::pair{"i1", "bob"}, {"i2", "Bob"}, {"i3", "alice"}, {"i4", ""}}) {
    store->upsert_identity(identity(id, name));
  }
  std::vector<std::string> names;
  for (const auto& i : store->list_identities()) names.push_back(i.canonical_name);
  // Names sort by byte value: the empty name first, then the capital "B", then the small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"", "Bob", "alice", "bob"}));

  store->upsert_identity_address({IdentityId("i1"), "old@x.org", std::nullopt, 1, 10, 0});
  store->upsert_identity_address({IdentityId("i1"), "new@x.org", std::nullopt, 1, 30, 0});
  store->upsert_identity_address({IdentityId("i1"), "mid@x.org", std::nullopt, 1, 20, 0});
  std::vector<std::string> order;
  for (const auto& a : store->list_addresses(IdentityId("i1"))) order.push_back(a.address_normalized);
  // Addresses come by last sighting, newest first: 30, 20, 10.
  EXPECT_EQ(order, (std::vector<std::string>{"new@x.org", "mid@x.org", "old@x.org"}));

  // Renaming reports the number of rows changed, so a missing identity gives 0, whereas the setter
  // for remote images throws NotFound.
  EXPECT_EQ(store->set_identity_name(IdentityId("i1"), "Robert"), 1u);
  EXPECT_EQ(store->set_identity_name(IdentityId("missing"), "x"), 0u);
  EXPECT_FALSE(store->get_identity(IdentityId("missing")));
  try {
    store->set_identity_allow_remote_images(IdentityId("missing"), true);
    FAIL() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::NotFound);
    EXPECT_STREQ(e.what(), "not found: identity missing");
  }
  store->set_identity_allow_remote_images(IdentityId("i1"), true);
  EXPECT_TRUE(store->get_identity(IdentityId("i1"))->allow_remote_images);

  store->reassign_addresses(IdentityId("i1"), IdentityId("i3"));
  EXPECT_EQ(store->list_addresses(IdentityId("i3")).size(), 3u);
  // Deleting the identity takes its addresses along, the three that were just moved to it
  // included.
  store->delete_identity(IdentityId("i3"));
  EXPECT_FALSE(store->identity_for_address("new@x.org"));
}

TEST_F(IdentitiesTest, SpamOnlyIdentities) {
  test::seed_account(*store, "A", "inbox");
  store->upsert_folder(test::make_folder("junk", "A", "Junk", SpecialUse::Junk));
  store->upsert_folder(test::make_folder("trash", "A", "Trash", SpecialUse::Trash));
  store->upsert_folder(test::make_folder("archive", "A", "Archive", SpecialUse::Archive));
  // An identity is spam only when it has messages and they lie in Junk or Trash. One message
  // elsewhere is enough to clear it, and Archive counts as elsewhere.
  struct Case {
    const char* name;
    std::vector<const char*> folders;
    bool spam_only;
  } cases[] = {
      {"junk-and-trash", {"junk", "trash"}, true},
      {"junk-and-inbox", {"junk", "inbox"}, false},
      {"archive-counts-outside", {"junk", "archive"}, false},
      {"no-messages", {}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    store->upsert_identity(identity(c.name, c.name));
    Conversation conv;
    conv.id = ConversationId(std::string("conv-") + c.name);
    conv.identity_id = IdentityId(c.name);
    store->upsert_conversation(conv);
    for (const char* folder : c.folders) {
      auto m = test::make_message("m" + std::to_string(++n), "A", folder, std::nullopt);
      m.conversation_id = conv.id;
      store->upsert_message(m);
    }
  }
  // An identity without a conversation must stay out as well; the size check at the end covers it.
  store->upsert_identity(identity("no-conversation", "x"));
  const auto spam = store->spam_only_identity_ids();
  for (const auto& c : cases) EXPECT_EQ(spam.count(IdentityId(c.name)) == 1, c.spam_only) << c.name;
  EXPECT_EQ(spam.size(), 1u);
}

}  // namespace
}  // namespace ostrakon::store
