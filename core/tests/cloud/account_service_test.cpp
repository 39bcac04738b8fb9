// The account service's device side: which server it talks to, the session
// secrets, the cached data key, and the vault's reads and writes through a
// scripted account server vault.
#include "cloud/account_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/tests/cloud/support/account_support.h"
#include "settings/settings.h"
#include "testing/fake_vault.h"
#include "testing/memory_secret_store.h"
#include "text/base64.h"

namespace ostrakon::cloud {
namespace {

using ostrakon::testing::FakeVaultTransport;
using ostrakon::testing::MemorySecretStore;
using test::account_error_of;
using test::error_text_of;

// 32 characters, the length enc_key() accepts. The malformed cases are cut from it: substr(1)
// leaves 31 bytes, an added "x" makes 33.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";

// The test keeps its own pointer to the store the service uses, to plant values and failures
// behind the service's back. `secrets` must stay declared before `service`, since members are
// initialised in that order and the second takes the first.
struct Service {
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  AccountService service{secrets, kDeviceKdfParams};
};

TEST(AccountServiceBaseUrl, ASessionAddressWinsUnlessBlankOrUnreadable) {
  struct Case {
    const char* name;
    std::optional<std::string> startup;
    std::optional<std::string> stored;
    // The value is present but reading it fails; the service must fall back to the start-up
    // address instead of throwing.
    bool stored_unreadable;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, false, std::nullopt},
      {"blank start-up address", "  \t", std::nullopt, false, std::nullopt},
      {"start-up address only", "https://a.example", std::nullopt, false, "https://a.example"},
      {"stored address kept as stored", "https://a.example", " https://s.example ", false,
       " https://s.example "},
      {"blank stored address", "https://a.example", "   ", false, "https://a.example"},
      {"stored address alone", std::nullopt, "https://s.example", false, "https://s.example"},
      {"unreadable stored address", "https://a.example", "https://s.example", true,
       "https://a.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.service.set_base_url(c.startup);
    if (c.stored) s.secrets->set(kSecretServerUrl, *c.stored);
    if (c.stored_unreadable) s.secrets->fail_key(kSecretServerUrl);
    EXPECT_EQ(s.service.base_url(), c.expected);
    // Both answers must agree, so a blank start-up address counts as not configured.
    EXPECT_EQ(s.service.is_configured(), c.expected.has_value());
  }
}

TEST(AccountServiceSecrets, StoreFailuresBecomeKeychainErrors) {
  Service s;
  s.secrets->set_failing(true);
  // The service puts its own prefix before the store's message and keeps that message whole, so
  // "get" or "set" still tells which operation failed.
  EXPECT_EQ(error_text_of([&] { s.service.secret(kSecretEmail); }),
            "account: keychain: invalid argument: keyring get: simulated keychain failure");
  EXPECT_EQ(error_text_of([&] { s.service.set_secret(kSecretAccess, "t"); }),
            "account: keychain: invalid argument: keyring set: simulated keychain failure");
  s.secrets->set_failing(false);
  s.service.set_secret(kSecretAccess, "t");
  EXPECT_EQ(s.service.secret(kSecretAccess), "t");
  // A secret that was never stored is an empty result, not an error; only a failing store throws.
  EXPECT_EQ(s.service.secret(kSecretEmail), std::nullopt);
}

TEST(AccountServiceEncKey, OnlyAWellFormedStoredKeyFillsTheCache) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool unreadable;
    const char* error;
  };
  // "AAAA*AAA" has a valid base64 length, so the asterisk alone makes it invalid. The unreadable
  // case stores a good key, which leaves the failed read as the one possible cause of its error.
  const Case cases[] = {
      {"absent", std::nullopt, false, "account: аккаунт не привязан"},
      {"not base64", "AAAA*AAA", false, "account: неверный формат: enc_key: невалидный base64"},
      {"31 bytes", text::base64_encode(kKey.substr(1)), false,
       "account: неверный формат: enc_key: ожидалось 32 байта"},
      {"33 bytes", text::base64_encode(kKey + "x"), false,
       "account: неверный формат: enc_key: ожидалось 32 байта"},
      {"unreadable", text::base64_encode(kKey), true,
       "account: keychain: invalid argument: keyring get: simulated keychain failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, because a key cached by the case before would hide the next
    // stored value.
    Service s;
    if (c.stored) s.secrets->set(kSecretEncKey, *c.stored);
    if (c.unreadable) s.secrets->fail_key(kSecretEncKey);
    EXPECT_EQ(error_text_of([&] { s.service.enc_key(); }), c.error);
    // Nothing was cached: a good key stored now is read.
    s.secrets->clear_failures();
    s.secrets->set(kSecretEncKey, text::base64_encode(kKey));
    EXPECT_EQ(s.service.enc_key().view(), kKey);
  }

  // Once read, the key comes from the cache; a new session replaces it and a
  // cleared one leaves the store to answer again.
  Service s;
  s.secrets->set(kSecretEncKey, text::base64_encode(kKey));
  EXPECT_EQ(s.service.enc_key().view(), kKey);
  // With the store emptied, the same key can only come from the cache.
  s.secrets->remove(kSecretEncKey);
  EXPECT_EQ(s.service.enc_key().view(), kKey);
  const std::string next(32, 'n');
  // The store is still empty here. That the key is gone after forget_cached_key() shows that
  // cache_key() fills the memory copy and writes nothing to the store.
  s.service.cache_key(crypto::SecretBytes(next));
  EXPECT_EQ(s.service.enc_key().view(), next);
  s.service.forget_cached_key();
  EXPECT_EQ(account_error_of([&] { s.service.enc_key(); })->kind(), CloudError::Kind::NotLinked);
}

TEST(AccountServiceVault, WithoutAKeyNothingIsSent) {
  Service s;
  auto server = std::make_shared<FakeVaultTransport>();
  // The transport is set, so the refusal can come only from the missing key, and the empty call
  // list shows that the key is looked up before anything is sent.
  s.service.set_vault_transport(server);
  EXPECT_EQ(account_error_of([&] { s.service.pull_vault(); })->kind(), CloudError::Kind::NotLinked);
  EXPECT_EQ(account_error_of([&] { s.service.push_vault("{}", 0); })->kind(),
            CloudError::Kind::NotLinked);
  EXPECT_TRUE(server->calls().empty());

  // Until a transport is set, a linked device is told the feature is off.
  Service unset;
  // The key is there, so the missing transport is all that is left to fail.
  unset.secrets->set(kSecretEncKey, text::base64_encode(kKey));
  EXPECT_EQ(error_text_of([&] { unset.service.pull_vault(); }),
            "account: синхронизация не настроена");
}

TEST(AccountServiceVault, WritesReadsAndOpensTheServersCopyOnAConflict) {
  Service s;
  s.secrets->set(kSecretEncKey, text::base64_encode(kKey));
  // The test doesn't assume that versions count up from one; later steps take the version the
  // server handed out.
  auto server = std::make_shared<FakeVaultTransport>(FakeVaultTransport::Versions::Random, 2);
  s.service.set_vault_transport(server);
  // An empty vault is an empty result, not an error.
  EXPECT_FALSE(s.service.pull_vault());

  // 0 is the base version for a first write, when the server holds nothing yet.
  auto first = s.service.push_vault("one", 0);
  // Points into first.outcome, so `first` must outlive the last use of `saved` further down.
  const auto* saved = std::get_if<VaultPush::Saved>(&first.outcome);
  ASSERT_TRUE(saved);
  auto blob = s.service.pull_vault();
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->plaintext.view(), "one");
  EXPECT_EQ(blob->version, saved->version);

  // A stale write brings back what the server holds, decrypted.
  auto stale = s.service.push_vault("two", saved->version ^ 1);
  const auto* conflict = std::get_if<VaultPush::Conflict>(&stale.outcome);
  ASSERT_TRUE(conflict);
  // Still "one": the refused write left the server's copy alone, and the caller gets that copy,
  // not its own text back.
  EXPECT_EQ(conflict->plaintext.view(), "one");
  EXPECT_EQ(conflict->version, saved->version);

  // The same plaintext never travels twice in the same form.
  auto again = s.service.push_vault("one", saved->version);
  ASSERT_TRUE(std::get_if<VaultPush::Saved>(&again.outcome));
  const auto calls = server->calls();
  // Equal ciphertexts would show the server that the content had not changed, so the nonce and the
  // ciphertext are compared separately.
  EXPECT_NE(calls.front().nonce, calls.back().nonce);
  EXPECT_NE(calls.front().ciphertext, calls.back().ciphertext);

  // A server copy under another key is refused, not taken as ours.
  Service other;
  // A well-formed key of 32 bytes, so it passes the format checks and the failure comes from
  // decrypting what the first service wrote to the shared server.
  other.secrets->set(kSecretEncKey, text::base64_encode(std::string(32, 'k')));
  other.service.set_vault_transport(server);
  EXPECT_EQ(account_error_of([&] { other.service.pull_vault(); })->kind(),
            CloudError::Kind::Decrypt);
}

}  // namespace
}  // namespace ostrakon::cloud
