// The keychain store against a real gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "error/core_error.h"
#include "secrets_keyring/keyring_secret_store.h"
#include "testing/session_bus.h"

namespace ostrakon::secrets_keyring {
namespace {

// Checks a keychain store by writing, reading and removing secrets, then comparing the result with
// what the keyring itself holds. One keyring instance serves the whole suite, while gtest builds a
// new fixture, and so a new store, for each test. Items therefore outlive the test that stored
// them, which is why the tests remove their keys at the end. Failures are compared by their exact
// text, and item counts reveal leftovers or duplicates that reading a value back would not show.
class KeyringStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::session_bus();
    keyring_ = new testing::GnomeKeyring();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  // Counts by the two attributes service and account, bypassing the store, so 0 means truly gone
  // and 2 would expose a duplicate.
  static int items(const std::string& key) {
    return keyring_->count_items({{"service", "ostrakon"}, {"account", key}});
  }

  static testing::GnomeKeyring* keyring_;
  KeyringSecretStore store_;
};
testing::GnomeKeyring* KeyringStore::keyring_ = nullptr;

// Returns the error text for comparison. A wrong kind is recorded without stopping, and an
// exception of another type passes through to gtest.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
    return e.what();
  }
  return "no error";
}

TEST_F(KeyringStore, MissingKeyIsNoneAndDeletes) {
  EXPECT_EQ(store_.get("ostrakon://never-set"), std::nullopt);
  store_.remove("ostrakon://never-set");
  store_.remove("ostrakon://never-set");
  EXPECT_EQ(items("ostrakon://never-set"), 0);
}

TEST_F(KeyringStore, SetReplacesAndReadsBackExactly) {
  struct Case {
    const char* name;
    std::string key;
    std::string first, second;
  };
  // The spaces around "new pw" would show trimming. The explicit length 7 keeps all of "be\0fore";
  // built from the bare literal, the string would end after "be".
  const Case cases[] = {
      {"account password", "ostrakon://01JBZ8Y1Q0M4W6XG5V3N2T7R9K", "old pw", " new pw "},
      {"non-ascii", "sync/refresh", "пароль", "пароль ✓ 密码 🙂"},
      {"NUL kept", "sync/enc_key", "a", std::string("be\0fore", 7)},
      {"non-ascii key", "ostrakon://ключ", "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.set(c.key, c.first);
    store_.set(c.key, c.second);
    EXPECT_EQ(store_.get(c.key), c.second);
    // Two sets under one key must leave one item, not a second beside the first.
    EXPECT_EQ(items(c.key), 1);
  }
  // Another program reading the keychain finds the item under our attributes.
  EXPECT_EQ(keyring_->secret_tool({"lookup", "service", "ostrakon", "account", "sync/refresh"}),
            "пароль ✓ 密码 🙂");
  // Removal waits for a second loop because the lookup above still needs the sync/refresh item.
  for (const auto& c : cases) {
    store_.remove(c.key);
    EXPECT_EQ(store_.get(c.key), std::nullopt);
    EXPECT_EQ(items(c.key), 0);
  }
}

TEST_F(KeyringStore, KeysAndDataThatCannotBeText) {
  // The byte 0xff never occurs in UTF-8; the value "\xc3" below is a lead byte lacking its
  // continuation.
  const std::string bad_key = "ostrakon://\xff\xfe";
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* error;
  };
  const Case cases[] = {
      {"get empty key", [&] { store_.get(""); }, "invalid argument: keyring: empty key"},
      {"set empty key", [&] { store_.set("", "v"); }, "invalid argument: keyring: empty key"},
      {"delete empty key", [&] { store_.remove(""); }, "invalid argument: keyring: empty key"},
      {"get bad key", [&] { store_.get(bad_key); },
       "invalid argument: keyring: key is not valid UTF-8 text"},
      {"set bad key", [&] { store_.set(bad_key, "v"); },
       "invalid argument: keyring: key is not valid UTF-8 text"},
      {"delete bad key", [&] { store_.remove(bad_key); },
       "invalid argument: keyring: key is not valid UTF-8 text"},
      {"set bad value", [&] { store_.set("ostrakon://v", "\xc3"); },
       "invalid argument: keyring set: secret is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.call), c.error);
  }
  EXPECT_EQ(items("ostrakon://v"), 0);

  // An item whose data is not UTF-8 is reported, not taken for missing (a
  // caller would then overwrite it).
  keyring_->secret_tool({"store", "--label", "raw", "service", "ostrakon", "account", "raw"},
                        "\xff\x80 raw");
  EXPECT_EQ(error_of([&] { store_.get("raw"); }),
            "invalid argument: keyring get: stored secret is not valid UTF-8");
  // Removal must work even for an item whose value cannot be read.
  store_.remove("raw");
  EXPECT_EQ(items("raw"), 0);
}

TEST_F(KeyringStore, OtherServiceIsSeparate) {
  KeyringSecretStore other("ostrakon-other");
  store_.set("shared", "ours");
  other.set("shared", "theirs");
  EXPECT_EQ(store_.get("shared"), "ours");
  EXPECT_EQ(other.get("shared"), "theirs");
  other.remove("shared");
  EXPECT_EQ(store_.get("shared"), "ours");
  store_.remove("shared");
}

// The store keeps no state of its own: threads share it freely.
TEST_F(KeyringStore, EightThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::string> failures(kThreads);
  {
    // Each jthread joins on destruction, so leaving this block guarantees that the checks below
    // run after all writes.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it. Each thread writes only its
      // own element of the presized vector, so no lock is needed.
      threads.emplace_back([&, t] {
        try {
          const std::string key = "ostrakon://thread-" + std::to_string(t);
          for (int r = 0; r < kRounds; ++r) {
            const std::string value = "secret " + std::to_string(t) + "/" + std::to_string(r);
            store_.set(key, value);
            if (store_.get(key) != value) failures[t] = "read back another value";
          }
          store_.set(key, "final " + std::to_string(t));
        } catch (const std::exception& e) {
          // An exception escaping a thread would terminate the whole test program, so its text is
          // kept for the main thread.
          failures[t] = e.what();
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], "");
    const std::string key = "ostrakon://thread-" + std::to_string(t);
    // Thread 3, for example, last read back "secret 3/4" and then stored "final 3".
    EXPECT_EQ(store_.get(key), "final " + std::to_string(t));
    EXPECT_EQ(items(key), 1);
    store_.remove(key);
  }
}

}  // namespace
}  // namespace ostrakon::secrets_keyring
