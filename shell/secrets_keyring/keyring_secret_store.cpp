#include "secrets_keyring/keyring_secret_store.h"

#include <libsecret/secret.h>

#include "error/core_error.h"
#include "text/charset.h"

namespace ostrakon::secrets_keyring {
namespace {

// Items are matched by their attributes alone, so an entry made by hand with
// `secret-tool store service ostrakon account …` is found too.
const SecretSchema* schema() {
  static const SecretSchema s = {"org.ostrakon.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct Error {
  GError* p = nullptr;
  ~Error() {
    if (p != nullptr) g_error_free(p);
  }
  std::string message() const { return p != nullptr ? p->message : "unknown error"; }
};

// libsecret takes attribute values as UTF-8 text; anything else cannot name
// an item (and would trip its argument checks).
void check_entry(const std::string& service, const std::string& key) {
  if (key.empty()) throw CoreError::invalid_argument("keyring: empty key");
  if (!text::is_utf8(key) || key.find('\0') != std::string::npos) {
    throw CoreError::invalid_argument("keyring: key is not valid UTF-8 text");
  }
  if (service.empty() || !text::is_utf8(service)) {
    throw CoreError::invalid_argument("keyring: invalid service name");
  }
}

}  // namespace

KeyringSecretStore::KeyringSecretStore(std::string service) : service_(std::move(service)) {}

std::optional<std::string> KeyringSecretStore::get(const std::string& key) {
  check_entry(service_, key);
  Error error;
  // The binary lookup, because the text one reports an item whose data is
  // not UTF-8 as missing, and a caller would then overwrite it.
  SecretValue* value = secret_password_lookup_binary_sync(
      schema(), nullptr, &error.p, "service", service_.c_str(), "account", key.c_str(), nullptr);
  if (error.p != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    throw CoreError::invalid_argument("keyring get: " + error.message());
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string secret(data, length);
  secret_value_unref(value);
  if (!text::is_utf8(secret)) {
    throw CoreError::invalid_argument("keyring get: stored secret is not valid UTF-8");
  }
  return secret;
}

void KeyringSecretStore::set(const std::string& key, const std::string& value) {
  check_entry(service_, key);
  // What cannot be read back must not be written.
  if (!text::is_utf8(value)) {
    throw CoreError::invalid_argument("keyring set: secret is not valid UTF-8");
  }
  // Stored with its length, so a secret is never cut at a NUL byte.
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = service_ + " " + key;
  Error error;
  // Replaces the secret of an item with the same attributes.
  const gboolean ok = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error.p, "service",
      service_.c_str(), "account", key.c_str(), nullptr);
  secret_value_unref(secret);
  if (!ok || error.p != nullptr)
    throw CoreError::invalid_argument("keyring set: " + error.message());
}

void KeyringSecretStore::remove(const std::string& key) {
  check_entry(service_, key);
  Error error;
  // FALSE without an error means nothing matched: deleting a missing item
  // succeeds.
  secret_password_clear_sync(schema(), nullptr, &error.p, "service", service_.c_str(), "account",
                             key.c_str(), nullptr);
  if (error.p != nullptr) throw CoreError::invalid_argument("keyring delete: " + error.message());
}

}  // namespace ostrakon::secrets_keyring
