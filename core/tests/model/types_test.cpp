/*
 * Covers the small shared model types: the JSON forms of an address, the generated and verbatim
 * ids, and the millisecond clock. Ids are tested for shape and uniqueness first, then for the
 * property that text order follows creation time.
 */
#include "model/types.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace ostrakon {
namespace {

TEST(Address, WritesNameBeforeAddressAndNullForNoName) {
  EXPECT_EQ(json::dump(to_json(Address{std::nullopt, "a@b.c"})), R"({"name":null,"address":"a@b.c"})");
  EXPECT_EQ(json::dump(to_json(Address{"Пётр", "p@b.c"})), R"({"name":"Пётр","address":"p@b.c"})");
}

TEST(Address, ReadsBothForms) {
  // An absent name and a null one both read as nullopt. An unknown key may even occur twice,
  // whereas a repeated address is an error in the table below.
  struct Case {
    const char* json;
    std::optional<std::string> name;
    std::string address;
  } cases[] = {
      {R"({"address":"a@b.c"})", std::nullopt, "a@b.c"},
      {R"({"name":null,"address":"a@b.c"})", std::nullopt, "a@b.c"},
      {R"({"name":"A","address":"a@b.c","extra":1,"extra":2})", "A", "a@b.c"},
      {R"(["A","a@b.c"])", "A", "a@b.c"},
      {R"([null,"a@b.c"])", std::nullopt, "a@b.c"},
  };
  for (const auto& c : cases) {
    Address a = address_from_json(json::parse(c.json));
    EXPECT_EQ(a.name, c.name) << c.json;
    EXPECT_EQ(a.address, c.address) << c.json;
  }
}

TEST(Address, ReadErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"name":"A"})", "missing field `address`"},
      {R"({"address":"a","address":"b"})", "duplicate field `address`"},
      {R"(["A"])", "invalid length 1, expected struct Address with 2 elements"},
      {R"("a@b.c")", "invalid type: string \"a@b.c\", expected struct Address"},
      {R"({"address":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    try {
      address_from_json(json::parse(c.json));
      ADD_FAILURE() << c.json;
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.json;
    }
  }
}

TEST(Ids, UlidShapeAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = MessageId::generate().text();
    ASSERT_EQ(id.size(), 26u);
    // The alphabet has 32 characters and leaves out I, L, O and U.
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Ids, LaterMillisecondsSortAfter) {
  // The last value is 2^48 - 2, so t + 1 is the largest timestamp that fits the 48 bits of a ULID.
  for (int64_t t : {0LL, 1LL, 1999LL, 1700000000000LL, 281474976710654LL}) {
    EXPECT_LT(generate_ulid_at(t), generate_ulid_at(t + 1)) << t;
  }
  EXPECT_EQ(generate_ulid_at(0).substr(0, 10), "0000000000");
  // In base 32, 1999 is 1*1024 + 30*32 + 15, and digits 30 and 15 are Y and F.
  EXPECT_EQ(generate_ulid_at(1999).substr(0, 10), "00000001YF");
  auto a = AccountId::generate();
  // The pause puts the two ids in different milliseconds; the order of ids made within one
  // millisecond is not tested.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_LT(a.text(), AccountId::generate().text());
}

TEST(Ids, FromTextIsVerbatim) {
  auto id = FolderId::from_text(" not a ulid ");
  EXPECT_EQ(id.text(), " not a ulid ");
  EXPECT_EQ(id, FolderId(" not a ulid "));
  EXPECT_NE(id, FolderId("x"));
}

// The bound is the start of 2020 in UTC, in milliseconds, so a clock counting in seconds would
// fail too.
TEST(Clock, NowIsAfter2020) { EXPECT_GT(now_millis(), 1577836800000LL); }

}  // namespace
}  // namespace ostrakon
