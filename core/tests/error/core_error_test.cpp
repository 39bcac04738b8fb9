/*
 * Pins the kinds and the exact texts of CoreError and of the CloudError it can carry. Each error
 * is built by a factory function and read back, so a changed prefix or wording fails here. Origin
 * and target are extra data set after construction, which must leave the text alone, and a carried
 * CloudError can be reached again along with its server status.
 */
#include "error/core_error.h"

#include <gtest/gtest.h>

namespace ostrakon {
namespace {

TEST(CoreError, DisplayTextsOfEveryKind) {
  struct Case {
    CoreError error;
    CoreError::Kind kind;
    const char* text;
  } cases[] = {
      {CoreError::database("UNIQUE constraint failed: folders.account_id, folders.path"),
       CoreError::Kind::Database,
       "database error: UNIQUE constraint failed: folders.account_id, folders.path"},
      {CoreError::migration("step 3"), CoreError::Kind::Migration, "migration error: step 3"},
      {CoreError::serialization("missing field `x`"), CoreError::Kind::Serialization,
       "serialization error: missing field `x`"},
      {CoreError::not_found("account 01ABC"), CoreError::Kind::NotFound,
       "not found: account 01ABC"},
      {CoreError::invalid_argument("imap: not connected"), CoreError::Kind::InvalidArgument,
       "invalid argument: imap: not connected"},
      {CoreError::qresync_rejected("NO"), CoreError::Kind::QresyncRejected, "qresync rejected: NO"},
      {CoreError::account(CloudError::network("timeout")), CoreError::Kind::Account,
       "account: сеть: timeout"},
  };
  // The text is the kind's prefix followed by the detail. For an account error the detail is the
  // carried error's own display text, so network("timeout") gives "сеть: timeout" and then
  // "account: сеть: timeout".
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_STREQ(c.error.what(), c.text);
  }
}

TEST(CoreError, OriginAndTargetDoNotChangeTheText) {
  auto e = CoreError::invalid_argument("auth: login failed: NO");
  EXPECT_EQ(e.origin(), Origin::none);
  EXPECT_FALSE(e.target());
  // The setters change e in place and can be chained; the result of the chain is not needed.
  e.with_origin(Origin::auth_refused).with_target("imap.example.org");
  EXPECT_STREQ(e.what(), "invalid argument: auth: login failed: NO");
  EXPECT_EQ(e.origin(), Origin::auth_refused);
  EXPECT_EQ(e.target(), "imap.example.org");
  // Both travel with a copy, as a rethrown error does.
  CoreError copy = e;
  EXPECT_EQ(copy.origin(), Origin::auth_refused);
  EXPECT_EQ(copy.target(), "imap.example.org");
}

TEST(CloudError, DisplayTextsOfEveryKind) {
  struct Case {
    CloudError error;
    const char* text;
  } cases[] = {
      {CloudError::kdf("bad params"), "kdf: bad params"},
      {CloudError::encrypt(), "сбой шифрования"},
      {CloudError::decrypt(), "сбой расшифровки (неверный ключ или повреждённые данные)"},
      {CloudError::format("base64"), "неверный формат: base64"},
      {CloudError::network("dns"), "сеть: dns"},
      {CloudError::server(402, "payment"), "сервер 402: payment"},
      {CloudError::subscription_required(), "нужна активная подписка"},
      {CloudError::not_configured(), "синхронизация не настроена"},
      {CloudError::not_linked(), "аккаунт не привязан"},
      {CloudError::keychain("locked"), "keychain: locked"},
  };
  // Kinds built without an argument have a fixed text, the others append their detail. A server
  // error puts the status before it: 402 and "payment" give "сервер 402: payment".
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  auto core = CoreError::account(CloudError::server(500, "x"));
  // Has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(core.account_error());
  EXPECT_EQ(core.account_error()->status(), 500);
}

}  // namespace
}  // namespace ostrakon
