// The vault blob on the wire, and the three-way merge of settings between
// this device, the last shared copy and the server's copy.
#include "cloud/vault.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tests/cloud/support/account_support.h"
#include "testing/fake_vault.h"
#include "text/base64.h"

namespace ostrakon::cloud {
namespace {

using settings::Settings;
using test::account_error_of;
using test::error_text_of;

const std::string kKey(32, '\x44');
constexpr const char* kDecrypt =
    "account: сбой расшифровки (неверный ключ или повреждённые данные)";

std::string b64(std::string_view bytes) { return text::base64_encode(bytes); }

TEST(VaultBlob, SplitsIntoNonceAndCiphertextPieces) {
  EXPECT_EQ(error_text_of([] { split_blob(std::string(11, 'n')); }),
            "account: неверный формат: vault-блоб короче nonce");
  // Twelve bytes are all nonce. split_blob accepts them and leaves the ciphertext empty; it
  // doesn't ask for a tag to follow.
  BlobPieces bare = split_blob(std::string(12, 'n'));
  EXPECT_EQ(bare.ciphertext, "");
  EXPECT_EQ(bare.nonce, b64(std::string(12, 'n')));
  // 12 bytes make four groups of three, hence 4 * 4 = 16 base64 characters and no padding.
  EXPECT_EQ(bare.nonce.size(), 16u);

  const std::string nonce = crypto::generate_nonce();
  // The nonce passed in ends up as the first 12 bytes of the blob, which is why substr(12) below
  // is the other piece.
  const std::string blob = crypto::encrypt_vault(kKey, "{}", nonce);
  BlobPieces p = split_blob(blob);
  EXPECT_EQ(p.nonce, b64(nonce));
  EXPECT_EQ(p.ciphertext, b64(blob.substr(12)));
  // Two writes of one plaintext share nothing on the wire.
  BlobPieces again = split_blob(crypto::encrypt_vault(kKey, "{}", crypto::generate_nonce()));
  EXPECT_NE(again.nonce, p.nonce);
  EXPECT_NE(again.ciphertext, p.ciphertext);
}

TEST(VaultBlob, OpensOnlyAWellFormedBlobUnderItsKey) {
  const std::string plaintext = R"({"theme":"dark"})";
  const BlobPieces p = split_blob(crypto::encrypt_vault(kKey, plaintext, crypto::generate_nonce()));
  const BlobPieces empty = split_blob(crypto::encrypt_vault(kKey, "", crypto::generate_nonce()));
  // The flip is made on the decoded bytes, which are encoded again later, so the piece stays valid
  // base64 and the failure comes from decryption, not from parsing.
  std::string ct = text::base64_decode(p.ciphertext);
  ct[0] = static_cast<char>(ct[0] ^ 1);
  struct Case {
    const char* name;
    std::string key;
    VaultResp resp;
    std::string expected;  // the plaintext, or the error text
  } cases[] = {
      {"as written", kKey, {5, p.ciphertext, p.nonce}, plaintext},
      {"an empty plaintext", kKey, {5, empty.ciphertext, empty.nonce}, ""},
      {"nonce not base64",
       kKey,
       {5, p.ciphertext, "AAAA AAAA"},
       "account: неверный формат: vault nonce: невалидный base64"},
      // The nonce is checked before the ciphertext is even decoded.
      {"nonce of 11 bytes",
       kKey,
       {5, "%%%", b64(std::string(11, 'n'))},
       "account: неверный формат: vault nonce: ожидалось 12 байт"},
      {"ciphertext not base64",
       kKey,
       {5, p.ciphertext + "=", p.nonce},
       "account: неверный формат: vault ciphertext: невалидный base64"},
      {"ciphertext of 15 bytes",
       kKey,
       {5, b64(std::string(15, 'c')), p.nonce},
       "account: неверный формат: vault-блоб слишком короткий"},
      {"a bare tag", kKey, {5, b64(std::string(16, 'c')), p.nonce}, kDecrypt},
      {"an altered byte", kKey, {5, b64(ct), p.nonce}, kDecrypt},
      {"another account's key", std::string(32, '\x45'), {5, p.ciphertext, p.nonce}, kDecrypt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when open_blob throws, so the check below picks the error text if there is one
    // and the plaintext otherwise. For the empty plaintext both are empty, as expected.
    std::string opened;
    // The view is copied into a string inside the same expression, while the object open_blob
    // returned still exists.
    std::string err = error_text_of([&] { opened = std::string(open_blob(c.key, c.resp).view()); });
    EXPECT_EQ(err.empty() ? opened : err, c.expected);
  }
}

Settings with(std::function<void(Settings&)> change) {
  Settings s;
  change(s);
  return s;
}

TEST(ThreeWayMerge, KeepsOneSidedChangesAndLetsTheServerWinTheRest) {
  auto theme = [](const char* t) { return with([t](Settings& s) { s.theme = t; }); };
  auto muted = [](std::vector<std::string> list) {
    return with([list](Settings& s) { s.muted_addresses = list; });
  };
  // A base remembered before "accent" existed reads it as its default.
  const Settings old_base = settings::from_json_text(R"({"theme":"system"})");
  // Two device-local fields and one shared one: the theme must follow the merge while the other
  // two must not, so a case built on this shows both rules at once.
  const Settings device_local = with([](Settings& s) {
    s.notify_accounts = {"acc-1"};
    s.encrypt_local_db = true;
    s.theme = "dark";
  });
  // The rule for a plain field, by the theme cases: base system, local dark, server system gives
  // dark, since only the local side moved; with server light both sides moved and light wins. With
  // no base there is no telling who moved, so the server's value is taken.
  struct Case {
    const char* name;
    std::optional<Settings> base;
    Settings local;  // this device's current settings, local fields included
    Settings server;
    Settings expected;
  } cases[] = {
      {"no base: the server's copy", std::nullopt, theme("dark"), theme("light"), theme("light")},
      {"changed only here", theme("system"), theme("dark"), theme("system"), theme("dark")},
      {"changed only on the server", theme("system"), theme("system"), theme("light"),
       theme("light")},
      {"changed on both sides", theme("system"), theme("dark"), theme("light"), theme("light")},
      {"different settings on each side", Settings{},
       with([](Settings& s) { s.send_delay_secs = 30; }),
       with([](Settings& s) { s.accent = "teal"; }), with([](Settings& s) {
         s.send_delay_secs = 30;
         s.accent = "teal";
       })},
      {"a list grown only here", muted({"a"}), muted({"a", "b"}), muted({"a"}), muted({"a", "b"})},
      {"mutes added on both sides both stay", muted({"a"}), muted({"a", "b"}), muted({"a", "c"}),
       muted({"a", "b", "c"})},
      {"base older than a setting, server at its default", old_base,
       with([](Settings& s) { s.accent = "rust"; }), Settings{},
       with([](Settings& s) { s.accent = "rust"; })},
      {"base older than a setting, server changed it", old_base,
       with([](Settings& s) { s.accent = "rust"; }), with([](Settings& s) { s.accent = "green"; }),
       with([](Settings& s) { s.accent = "green"; })},
      // The server's device-local values never land; ours stay, with or
      // without a base.
      {"server's local fields, no base", std::nullopt, device_local, with([](Settings& s) {
         // With no base the server's theme wins, but merge_from_server puts acc-1 and the
         // encryption flag back from c.local.
         s.notify_accounts = {"acc-9"};
         s.encrypt_local_db = false;
         s.theme = "light";
       }),
       with([](Settings& s) {
         s.notify_accounts = {"acc-1"};
         s.encrypt_local_db = true;
         s.theme = "light";
       })},
      {"server's local fields, with a base", Settings{}, device_local, with([](Settings& s) {
         // The server's theme equals the base, so dark is a change made here and survives; the
         // account list and the flag come from c.local again.
         s.notify_accounts = {"acc-9", "acc-8"};
         s.encrypt_local_db = false;
       }),
       device_local},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The road every caller takes: merge what may be shared, then put this
    // device's own settings back.
    Settings merged =
        merge_from_server(three_way_merge(c.base, strip_local(c.local), c.server), c.local);
    EXPECT_EQ(settings::to_json_text(merged), settings::to_json_text(c.expected));
  }
}

// Address by address against the base: what either side added stays, what
// either side removed stays removed, whatever the other side did to the
// rest; compared as the mute applies them.
TEST(ThreeWayMerge, MergesTheMutedAddressesOneByOne) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    List base, local, server, expected;
  };
  // Trace of the second case: bob is in the base but gone locally, so he was removed here and
  // stays out though the server still lists him; carol is in neither the base nor the local list,
  // so the server added her. The result is {carol}. Where both sides hold an address, the local
  // spelling and order are the ones that stay.
  const Case cases[] = {
      {"each side mutes someone", {}, {"bob"}, {"carol"}, {"bob", "carol"}},
      {"one side unmutes, the other mutes", {"bob"}, {}, {"bob", "carol"}, {"carol"}},
      {"the server unmutes, we mute", {"bob"}, {"bob", "dave"}, {}, {"dave"}},
      {"both unmute the same", {"bob", "carol"}, {"carol"}, {"carol"}, {"carol"}},
      {"both mute the same, told apart by case and blanks",
       {},
       {"Bob@X.org"},
       {" bob@x.org"},
       {"Bob@X.org"}},
      {"nothing changed", {"bob", "carol"}, {"carol", "bob"}, {"bob", "carol"}, {"carol", "bob"}},
      {"both empty", {"bob"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_muted_addresses(c.base, c.local, c.server), c.expected);
    Settings base, local, server;
    base.muted_addresses = c.base;
    local.muted_addresses = c.local;
    server.muted_addresses = c.server;
    // The same lists go through the whole merge too, which shows that the field is merged by
    // address and not, like a plain field, replaced as a unit.
    EXPECT_EQ(three_way_merge(base, local, server).muted_addresses, c.expected);
  }
}

// A change made while a merge was under way wins over the merge; what did
// not change meanwhile keeps the merge's value.
TEST(ThreeWayMerge, KeepsWhatChangedWhileTheMergeWasUnderWay) {
  Settings before;
  before.muted_addresses = {"bob", "carol"};
  Settings after = before;
  after.theme = "dark";
  after.muted_addresses = {"carol", "dave"};
  Settings merged;
  merged.theme = "light";
  merged.accent = "teal";
  merged.muted_addresses = {"bob", "carol", "eve"};
  // Works like a three-way merge with before as the base: the theme moved to dark, so it beats the
  // merge's light; the accent did not move, so teal stays. In the lists bob was removed and dave
  // added meanwhile, and the merge brought eve, which gives carol, dave and eve.
  const Settings kept = keep_later_changes(before, after, merged);
  EXPECT_EQ(kept.theme, "dark");
  EXPECT_EQ(kept.accent, "teal");
  EXPECT_EQ(kept.muted_addresses, (std::vector<std::string>{"carol", "dave", "eve"}));
  EXPECT_EQ(keep_later_changes(before, before, merged), merged);
}

TEST(ThreeWayMerge, StripsExactlyTheDeviceLocalSettings) {
  Settings s = with([](Settings& x) {
    x.notify_accounts = {"acc-1"};
    x.encrypt_local_db = true;
    x.theme = "dark";
    x.muted_addresses = {"a@b.c"};
  });
  Settings stripped = strip_local(s);
  Settings expected = s;
  // Whole Settings are compared, so the check also fails if strip_local touches the theme or the
  // mutes.
  expected.notify_accounts.clear();
  expected.encrypt_local_db = false;
  EXPECT_EQ(stripped, expected);
  EXPECT_EQ(merge_from_server(stripped, s), s);
}

TEST(FakeVault, BehavesLikeTheServersOptimisticStore) {
  using testing::FakeVaultTransport;
  // The checks below compare versions for equality and never for order, so one body holds for
  // rising, falling and random versions.
  for (auto mode :
       {FakeVaultTransport::Versions::Increasing, FakeVaultTransport::Versions::Decreasing,
        FakeVaultTransport::Versions::Random}) {
    SCOPED_TRACE(static_cast<int>(mode));
    FakeVaultTransport server(mode, 7);
    EXPECT_FALSE(server.get_vault());
    // Version 0 names the empty store, so a first write passes 0, and a version that is handed out
    // may not be 0 or it would read as no vault at all.
    auto first = server.put_vault(0, "c1", "n1");
    ASSERT_TRUE(first.as_saved());
    int64_t v1 = first.as_saved()->version;
    EXPECT_NE(v1, 0);
    // Another device writes; our write naming v1 is now stale.
    int64_t v2 = server.store("c2", "n2");
    EXPECT_NE(v2, v1);
    // The refused write brings the server's current copy back, which gives a client both the data
    // to merge and the version to name in its next try, as the following put does with v2.
    auto stale = server.put_vault(v1, "c3", "n3");
    ASSERT_TRUE(stale.as_conflict());
    EXPECT_EQ(stale.as_conflict()->current, (VaultResp{v2, "c2", "n2"}));
    auto fresh = server.put_vault(v2, "c3", "n3");
    ASSERT_TRUE(fresh.as_saved());
    // Differing from v1 matters as well: a reused version would let a device that still holds v1
    // overwrite the new copy.
    EXPECT_NE(fresh.as_saved()->version, v2);
    EXPECT_NE(fresh.as_saved()->version, v1);

    server.set_subscription_required(true);
    auto err = account_error_of([&] { server.put_vault(fresh.as_saved()->version, "c", "n"); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), CloudError::Kind::SubscriptionRequired);
    server.set_subscription_required(false);

    // The failure is used up by one call: the next get_vault succeeds and still finds the stored
    // vault.
    server.fail_next(FakeVaultTransport::Op::Get, CloudError::network("timeout"));
    EXPECT_EQ(error_text_of([&] { server.get_vault(); }), "account: сеть: timeout");
    EXPECT_TRUE(server.get_vault());
  }
}

}  // namespace
}  // namespace ostrakon::cloud
