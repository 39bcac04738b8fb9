// The key scheme end to end: one registration unlocked, recovered and
// re-wrapped every way a user or a server can get it right or wrong.
#include "cloud/keys.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tests/cloud/support/account_support.h"
#include "text/base64.h"

namespace ostrakon::cloud {
namespace {

using test::error_text_of;
using test::hex;

// The cheapest parameters a server may send (8 MiB, 4 passes).
constexpr KdfParams kServer{8192, 4, 1};
// The trailing blank is deliberate test data: the same text without it must not unlock, which
// shows that passwords are used untrimmed.
constexpr const char* kPassword = "пароль-1 ";
constexpr const char* kDecrypt =
    "account: сбой расшифровки (неверный ключ или повреждённые данные)";

// The tests share one registration because making it runs Argon2. They must only read it, since a
// change made by one test would be seen by the next.
class KeyScheme : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Built here and not in a static initialiser, so an exception is reported by the test
    // framework instead of ending the program before any test runs.
    registration_ = new Registration(build_registration_with(kPassword, kServer));
  }
  static void TearDownTestSuite() {
    delete registration_;
    registration_ = nullptr;
  }
  static const RegistrationMaterial& material() { return registration_->material; }
  // Copies the code into an ordinary string so that the tests can alter it.
  static std::string code() { return std::string(registration_->recovery_code.view()); }
  static std::string key_hex() { return hex(registration_->enc_key.view()); }

  static Registration* registration_;
};

Registration* KeyScheme::registration_ = nullptr;

std::string b64(std::string_view bytes) { return text::base64_encode(bytes); }
std::string unb64(std::string_view text) { return text::base64_decode(text); }

// Each row runs one complete unlock, recovery or hash and gives back either a hex result or an
// error text. Recovery codes are matched exactly: capitals, dropped dashes and a trailing blank
// each derive a different key, and so fail to decrypt instead of being tidied up first.
TEST_F(KeyScheme, UnlocksAndRecoversOnlyWithTheRightSecretAndMaterial) {
  const auto& m = material();
  std::string wrapped = unb64(m.wrapped_enc_key_master);
  std::string altered = wrapped;
  // Byte 30 lies in the encrypted key, past the 12-byte nonce and before the tag at 44, so the
  // blob keeps its length and fails only at authentication.
  altered[30] = static_cast<char>(altered[30] ^ 0x80);
  // A 16-byte salt encodes to 22 characters and two padding signs. Cutting at the first sign
  // leaves 22, which a lenient decoder would accept and this one must not.
  std::string salt_unpadded = m.kdf_salt.substr(0, m.kdf_salt.find('='));
  std::string upper = code();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string undashed;
  for (char ch : code()) {
    if (ch != '-') undashed += ch;
  }
  // Returns a closure to run later, so it captures by value: the parameters of this helper are
  // gone by the time the loop calls it.
  auto unlock = [&](std::string pw, std::string salt, KdfParams params, std::string wrap) {
    return [=] { return hex(unlock_with_password(pw, salt, params, wrap).view()); };
  };
  auto rec = [&](std::string c, std::string salt, std::string wrap) {
    return [=] { return hex(recover(c, salt, wrap).view()); };
  };
  // The rows using this helper all expect an error, so no hash value has to be listed in the
  // table.
  auto auth = [&](std::string salt, KdfParams params) {
    return [=] { return compute_auth_hash(kPassword, salt, params); };
  };
  const std::string wm = m.wrapped_enc_key_master;
  const std::string wr = m.wrapped_enc_key_recovery;
  // Rows that just meet the floors expect a decryption error, not success: the costs were
  // accepted, but they differ from those of the registration and so give another key. 7168 × 5 is
  // 35840 and passes both floors, and 32768 × 1 meets the work floor exactly. 8191 × 4 is 32764,
  // four short. 7167 × 4096 has ample work, yet still fails on memory, so the two floors are
  // independent.
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;  // the data key in hex, or the error text
  } cases[] = {
      {"the password", unlock(kPassword, m.kdf_salt, kServer, wm), key_hex()},
      {"another password", unlock("пароль-1", m.kdf_salt, kServer, wm), kDecrypt},
      {"the recovery code", rec(code(), m.recovery_salt, wr), key_hex()},
      {"the code in upper case", rec(upper, m.recovery_salt, wr), kDecrypt},
      {"the code without dashes", rec(undashed, m.recovery_salt, wr), kDecrypt},
      {"the code with a trailing blank", rec(code() + " ", m.recovery_salt, wr), kDecrypt},
      {"an empty code", rec("", m.recovery_salt, wr), kDecrypt},
      {"the password wrap under the code", rec(code(), m.recovery_salt, wm), kDecrypt},
      {"an altered wrap", unlock(kPassword, m.kdf_salt, kServer, b64(altered)), kDecrypt},
      {"a wrap of 59 bytes", unlock(kPassword, m.kdf_salt, kServer, b64(wrapped.substr(0, 59))),
       "account: неверный формат: ожидались 60 байт обёртки, получено 59"},
      // Every base64 value is decoded before Argon2 runs: with parameters
      // Argon2 would refuse, the format error still comes first.
      {"a salt without padding", unlock(kPassword, salt_unpadded, {0, 0, 0}, wm),
       "account: неверный формат: kdf_salt: невалидный base64"},
      {"a wrap with white space", unlock(kPassword, m.kdf_salt, {0, 0, 0}, wm + "\n"),
       "account: неверный формат: wrapped_enc_key_master: невалидный base64"},
      {"a bad recovery salt", rec(code(), "A", wr),
       "account: неверный формат: recovery_salt: невалидный base64"},
      {"a bad recovery wrap", rec(code(), m.recovery_salt, "*" + wr.substr(1)),
       "account: неверный формат: wrapped_enc_key_recovery: невалидный base64"},
      {"auth hash with a bad salt", auth("AAAA=", kServer),
       "account: неверный формат: kdf_salt: невалидный base64"},
      // A server's parameters must cost at least 7 MiB and 32768 KiB-passes.
      {"unlock at the memory floor", unlock(kPassword, m.kdf_salt, {7168, 5, 1}, wm), kDecrypt},
      {"unlock under the memory floor", unlock(kPassword, m.kdf_salt, {7167, 5, 1}, wm),
       "account: kdf: Memory cost is below this client's minimum of 7168 KiB"},
      {"auth hash under the memory floor", auth(m.kdf_salt, {7167, 4096, 1}),
       "account: kdf: Memory cost is below this client's minimum of 7168 KiB"},
      {"auth hash under the work floor", auth(m.kdf_salt, {32767, 1, 1}),
       "account: kdf: Memory cost times passes is below this client's minimum of 32768"},
      {"unlock under the work floor", unlock(kPassword, m.kdf_salt, {8191, 4, 1}, wm),
       "account: kdf: Memory cost times passes is below this client's minimum of 32768"},
      {"unlock at the work floor, other costs", unlock(kPassword, m.kdf_salt, {32768, 1, 1}, wm),
       kDecrypt},
      {"a salt of 4 bytes", auth(b64("salt"), kServer), "account: kdf: Salt is too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    std::string err = error_text_of([&] { result = c.run(); });
    // A row passes on its result when nothing was thrown and on the error text otherwise, so an
    // unexpected error appears in the failure message.
    EXPECT_EQ(err.empty() ? result : err, c.expected);
  }
}

// The server can compare hashes only if the same secret, salt and costs give the same text each
// time. Changing the password, the salt or even one blank in the code must give another.
TEST_F(KeyScheme, HashesAreReproducibleAndBoundToTheirInputs) {
  const auto& m = material();
  EXPECT_EQ(compute_auth_hash(kPassword, m.kdf_salt, kServer), m.auth_hash);
  EXPECT_NE(compute_auth_hash("пароль-2", m.kdf_salt, kServer), m.auth_hash);
  EXPECT_NE(compute_auth_hash(kPassword, b64(std::string(16, 'x')), kServer), m.auth_hash);
  EXPECT_EQ(compute_recovery_auth_hash(code(), m.recovery_salt), m.recovery_auth_hash);
  EXPECT_NE(compute_recovery_auth_hash(code() + " ", m.recovery_salt), m.recovery_auth_hash);
  // A server's recovery salt is used at whatever length it decodes to.
  EXPECT_EQ(compute_recovery_auth_hash(code(), b64("abc")).size(), 44u);
}

// Rewrapping starts from the data key itself and needs no old password. It draws a new salt and
// wraps the same key again, so data encrypted under that key need not be touched.
TEST_F(KeyScheme, RewrapChangesOnlyThePasswordSide) {
  const auto& m = material();
  RewrapMaterial r = rewrap_for_new_password_with(registration_->enc_key.view(), "новый", kServer);
  EXPECT_NE(r.kdf_salt, m.kdf_salt);
  EXPECT_EQ(r.kdf_params, kServer);
  EXPECT_EQ(
      hex(unlock_with_password("новый", r.kdf_salt, kServer, r.wrapped_enc_key_master).view()),
      key_hex());
  EXPECT_EQ(compute_auth_hash("новый", r.kdf_salt, kServer), r.auth_hash);
  // The old password is tried with the new salt and the new wrap, so it is the password alone that
  // makes this fail.
  EXPECT_EQ(error_text_of([&] {
              unlock_with_password(kPassword, r.kdf_salt, kServer, r.wrapped_enc_key_master);
            }),
            kDecrypt);
  // The recovery material stays valid.
  EXPECT_EQ(hex(recover(code(), m.recovery_salt, m.wrapped_enc_key_recovery).view()), key_hex());
}

// The lengths follow from base64, which turns 3 bytes into 4 characters with padding: 16-byte
// salts give 24, 32-byte hashes 44 and 60-byte wraps 80.
TEST_F(KeyScheme, MaterialHasItsShapeAndKeyOrder) {
  const auto& m = material();
  EXPECT_EQ(m.kdf_salt.size(), 24u);
  EXPECT_EQ(m.recovery_salt.size(), 24u);
  EXPECT_EQ(m.auth_hash.size(), 44u);
  EXPECT_EQ(m.recovery_auth_hash.size(), 44u);
  EXPECT_EQ(m.wrapped_enc_key_master.size(), 80u);
  EXPECT_EQ(m.wrapped_enc_key_recovery.size(), 80u);
  EXPECT_NE(m.kdf_salt, m.recovery_salt);
  // The first 16 characters encode exactly 12 bytes, the nonce, so this shows that the two wraps
  // do not share one.
  EXPECT_NE(m.wrapped_enc_key_master.substr(0, 16), m.wrapped_enc_key_recovery.substr(0, 16));

  // append_json adds to an object that already holds keys, and the material must follow them in
  // this fixed order.
  json::Ordered reg = json::Ordered::object();
  reg["email"] = "a@b.c";
  reg["currency"] = "RUB";
  append_json(reg, m);
  std::vector<std::string> keys;
  for (const auto& item : reg.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "currency", "kdfSalt", "kdfParams", "authHash",
                                            "wrappedEncKeyMaster", "recoverySalt",
                                            "wrappedEncKeyRecovery", "recoveryAuthHash"}));
  EXPECT_EQ(json::dump(reg["kdfParams"]), R"({"mCost":8192,"tCost":4,"pCost":1})");

  // The rewrap overload writes its keys with a "new" prefix and puts the hash before the salt,
  // although the struct lists the salt first.
  json::Ordered change = json::Ordered::object();
  append_json(change, RewrapMaterial{"s", "h", "w", kServer});
  EXPECT_EQ(json::dump(change),
            R"({"newAuthHash":"h","newKdfSalt":"s","newKdfParams":{"mCost":8192,"tCost":4,)"
            R"("pCost":1},"newWrappedEncKeyMaster":"w"})");
}

TEST(KeySchemeParams, FloorsApplyOnlyToWhatAServerSent) {
  // Material this device makes uses its own parameters; cheap ones still work.
  Registration r = build_registration_with("pw", {64, 1, 1});
  EXPECT_EQ(r.material.auth_hash.size(), 44u);
  // The data key from the registration is passed on directly, so no step up to here reads costs as
  // if they came from a server.
  RewrapMaterial w = rewrap_for_new_password_with(r.enc_key.view(), "pw2", {64, 1, 1});
  EXPECT_EQ(w.wrapped_enc_key_master.size(), 80u);
  // The same costs that were fine for making the material are refused once they arrive as an
  // argument next to a stored salt. 64 KiB with one pass is under both floors, and the memory
  // floor is the one reported.
  EXPECT_EQ(error_text_of([&] {
              compute_auth_hash("pw", r.material.kdf_salt, {64, 1, 1});
            }),
            "account: kdf: Memory cost is below this client's minimum of 7168 KiB");
}

}  // namespace
}  // namespace ostrakon::cloud
