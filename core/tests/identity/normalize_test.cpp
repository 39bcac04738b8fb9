#include "identity/normalize.h"

#include <gtest/gtest.h>

#include "identity/avatar.h"
#include "identity/self_set.h"
#include "json/strict.h"
#include "testing/temp_dir.h"

namespace ostrakon::identity {
namespace {

TEST(NormalizeAddress, CanonicalForms) {
  struct Case {
    const char* input;
    bool strip_plus;
    const char* expected;
  } cases[] = {
      {"anna@example.com", false, "anna@example.com"},
      {"  < Anna.Smith@Example.COM >  ", false, "anna.smith@example.com"},
      {"<<anna@example.com>>", false, "anna@example.com"},
      {"\u00a0\t<anna@example.com>\u3000", false, "anna@example.com"},
      // Brackets only go at the ends, and only after the outer trim.
      {"x<anna@example.com", false, "x<anna@example.com"},
      {"anna+news@example.com", false, "anna+news@example.com"},
      {"anna+news+more@example.com", true, "anna@example.com"},
      {"anna@example.com", true, "anna@example.com"},
      // The split is at the last at sign; the first stays in the local part.
      {"\"a@b\"@Example.com", false, "\"a@b\"@example.com"},
      {"a@b@пример.рф", false, "a@b@xn--e1afmkfd.xn--p1ai"},
      // Unicode lower-casing, also in the local part.
      {"ИВАН@ПОЧТА.РФ", false, "иван@xn--80a1acny.xn--p1ai"},
      {"Straße@Bücher.DE", false, "straße@xn--bcher-kva.de"},
      // Non-transitional: ß stays ß and becomes Punycode, not "ss".
      {"x@faß.de", false, "x@xn--fa-hia.de"},
      // A bare name has no domain step.
      {"  Just A Name ", false, "just a name"},
      {"", false, ""},
      {"@", false, "@"},
      // Refused domains stay as they were, lower-cased.
      {"a@Exa Mple.РФ", false, "a@exa mple.рф"},
      {"a@пример.рф/x", false, "a@пример.рф/x"},
      {"a@xn--zz.рф", false, "a@xn--zz.рф"},
      // Bidi rule: a right-to-left label mixed with a leading digit fails.
      {"a@1שלום.com", false, "a@1שלום.com"},
      // Hyphen and length faults are ignored as browsers do.
      {"a@-тест-.рф", false, "a@xn-----nlc2cdc.xn--p1ai"},
      {"a@тест..рф", false, "a@xn--e1aybc..xn--p1ai"},
      // ASCII domains pass through unchanged, including ones a browser
      // would refuse.
      {"a@Exa Mple.com", false, "a@exa mple.com"},
      {"a@EXAMPLE.com.", false, "a@example.com."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_address(c.input, c.strip_plus), c.expected)
        << "input " << c.input << " strip_plus " << c.strip_plus;
  }
}

TEST(NormalizeAddress, ListKeepsLengthOrderAndPlusTags) {
  std::vector<std::string> in{"<B@X.org>", "", "a+tag@Y.org", "b@x.org"};
  EXPECT_EQ(normalize_address_list(in),
            (std::vector<std::string>{"b@x.org", "", "a+tag@y.org", "b@x.org"}));
}

TEST(NormalizeAddress, IllFormedUtf8NeverFails) {
  const std::string bad = "\xC3(@\xFF\xFE.\xE2\x82";
  EXPECT_NO_THROW(normalize_address(bad, false));
  EXPECT_NO_THROW(avatar_index(bad));
  EXPECT_GE(avatar_index(bad), 1);
}

// The vectors live in a JSON file because the interface's tests check its
// own implementation against the same table.
TEST(AvatarIndex, SharedVectors) {
  auto text = testing::read_file(testing::source_dir() / "core/tests/identity/avatar_vectors.json");
  auto doc = json::parse(text);
  ASSERT_EQ(doc.type, json::Value::Type::Array);
  ASSERT_FALSE(doc.items.empty());
  for (const auto& item : doc.items) {
    const std::string address = json::as_string(*item.find("address"));
    EXPECT_EQ(avatar_index(address), json::as_i32(*item.find("index")))
        << json::as_string(*item.find("note"));
  }
}

TEST(SelfSet, MembersAreCanonical) {
  auto set = SelfSet::from_addresses(std::string("  <Me@Example.COM> "),
                                     {"Alias+Work@Пример.РФ", "other@example.org"});
  EXPECT_EQ(set.addresses(), (std::vector<std::string>{"me@example.com",
                                                       "alias+work@xn--e1afmkfd.xn--p1ai",
                                                       "other@example.org"}));
  EXPECT_TRUE(set.contains(normalize_address("me@example.com", false)));
  EXPECT_TRUE(set.contains("alias+work@xn--e1afmkfd.xn--p1ai"));
  // Plus tags are part of the address.
  EXPECT_FALSE(set.contains("alias@xn--e1afmkfd.xn--p1ai"));
  // Membership is exact: callers pass the canonical form.
  EXPECT_FALSE(set.contains("Me@Example.com"));

  auto no_first = SelfSet::from_addresses(std::nullopt, {});
  EXPECT_TRUE(no_first.empty());
  EXPECT_FALSE(no_first.contains(""));
}

}  // namespace
}  // namespace ostrakon::identity
