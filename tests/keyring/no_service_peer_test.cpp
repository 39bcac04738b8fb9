// The keychain store on a session bus where no Secret Service runs: every
// operation fails with its own text, and nothing falls back to a file.
#include <gtest/gtest.h>

#include <functional>

#include "error/core_error.h"
#include "secrets_keyring/keyring_secret_store.h"
#include "testing/session_bus.h"

namespace ostrakon::secrets_keyring {
namespace {

TEST(KeyringWithoutService, EveryOperationFails) {
  testing::session_bus();
  ASSERT_FALSE(testing::session_bus().has_owner("org.freedesktop.secrets"));
  KeyringSecretStore store;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string prefix;
  };
  const Case cases[] = {
      {"get", [&] { store.get("ostrakon://a"); }, "invalid argument: keyring get: "},
      {"set", [&] { store.set("ostrakon://a", "pw"); }, "invalid argument: keyring set: "},
      {"delete", [&] { store.remove("ostrakon://a"); }, "invalid argument: keyring delete: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
      EXPECT_GT(text.size(), c.prefix.size()) << text;
      EXPECT_EQ(text.find("pw"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace ostrakon::secrets_keyring
