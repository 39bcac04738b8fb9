// The primitives against published vectors, their limits, and what happens
// when the system's random generator fails.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_set_rand_method stands in a failing generator
#include "cloud/crypto.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <regex>
#include <set>

#include "cloud/keys.h"
#include "core/tests/cloud/support/account_support.h"
#include "json/strict.h"

namespace ostrakon::cloud::crypto {
namespace {

using test::account_error_of;
using test::error_text_of;
using test::hex;
using test::unhex;

// Each vector is checked twice: once through hkdf from the input key, and once through hkdf_expand
// from the published intermediate key. If only the first fails, the fault lies in the extract
// step.
TEST(CryptoVectors, HkdfRfc5869) {
  struct Case {
    const char* name;
    // The first three are raw bytes, ready to pass in; prk and okm stay in hex, so prk is decoded
    // at the call and okm is compared with hex output.
    std::string salt, ikm, info, prk, okm;
  } cases[] = {
      {"A.1", unhex("000102030405060708090a0b0c"), std::string(22, '\x0b'),
       unhex("f0f1f2f3f4f5f6f7f8f9"),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.3 (no salt, no info)", "", std::string(22, '\x0b'), "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forty-two bytes are more than one 32-byte SHA-256 block, so the expand step has to chain a
    // second block and cut it to 10 bytes.
    EXPECT_EQ(hex(hkdf(c.salt, c.ikm, c.info, 42).view()), c.okm);
    EXPECT_EQ(hex(hkdf_expand(unhex(c.prk), c.info, 42).view()), c.okm);
  }
}

TEST(CryptoVectors, AesGcm256WithAssociatedData) {
  // The published GCM test case 16: 256-bit key, 96-bit IV, 60-byte
  // plaintext, 20 bytes of associated data.
  const std::string key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string iv = unhex("cafebabefacedbaddecaf888");
  const std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string plaintext = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  // The sealed blob is the 12-byte nonce, then 60 bytes of ciphertext, then the 16-byte tag, 88
  // bytes in all. Because the nonce travels in front, aes_gcm_open needs no separate argument for
  // it.
  const std::string expected =
      "cafebabefacedbaddecaf888"
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
  // The associated data comes before the plaintext when sealing but after the blob when opening.
  // These are all strings, so swapping them would still compile.
  const std::string blob = aes_gcm_seal(key, iv, aad, plaintext);
  EXPECT_EQ(hex(blob), expected);
  EXPECT_EQ(aes_gcm_open(key, blob, aad).view(), plaintext);
}

TEST(CryptoVectors, Argon2idRfc9106) {
  // RFC 9106 §5.3, with its secret and associated data, through argon2_ctx.
  SecretBytes tag = argon2id(std::string(32, '\x01'), std::string(16, '\x02'), {32, 3, 4}, 32,
                             std::string(8, '\x03'), std::string(12, '\x04'));
  EXPECT_EQ(hex(tag.view()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Reading checks shape and type only. Zero passes and 4294967295 are accepted, since cost limits
// are applied when a key is derived, while 4294967296 no longer fits in 32 bits and is refused.
// 65536.0 is refused too, although its value is whole. The array form must hold exactly three
// numbers in the order memory, passes, lanes.
TEST(KdfParams, ReadsObjectAndArrayFormsStrictly) {
  struct Case {
    const char* text;
    std::optional<KdfParams> value;  // nullopt: refused
    // Left empty on a refused row, it means that any json::Error will do and its text is not
    // compared.
    const char* error = "";
  } cases[] = {
      {R"({"mCost":65536,"tCost":3,"pCost":4})", KdfParams{65536, 3, 4}},
      {"[65536,3,4]", KdfParams{65536, 3, 4}},
      {R"({"pCost":4,"extra":[1,{"x":null}],"tCost":3,"extra":1,"mCost":65536})",
       KdfParams{65536, 3, 4}},
      {R"({"mCost":4294967295,"tCost":0,"pCost":0})", KdfParams{4294967295u, 0, 0}},
      {R"({"mCost":65536,"tCost":3})", std::nullopt, "missing field `pCost`"},
      {R"({"mCost":65536,"tCost":3,"pCost":4,"tCost":3})", std::nullopt, "duplicate field `tCost`"},
      {R"({"mCost":4294967296,"tCost":3,"pCost":4})", std::nullopt},
      {R"({"mCost":-1,"tCost":3,"pCost":4})", std::nullopt},
      {R"({"mCost":65536.0,"tCost":3,"pCost":4})", std::nullopt},
      {R"({"mCost":"65536","tCost":3,"pCost":4})", std::nullopt},
      {"[65536,3]", std::nullopt},
      {"[65536,3,4,1]", std::nullopt},
      {"65536", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value) {
      EXPECT_EQ(kdf_params_from_json(json::parse(c.text)), *c.value);
    } else {
      // Only json::Error is caught, so a refusal raised as another type escapes and fails the
      // test. ADD_FAILURE is reached only when the bad input was accepted.
      try {
        kdf_params_from_json(json::parse(c.text));
        ADD_FAILURE() << "accepted";
      } catch (const json::Error& e) {
        if (*c.error) {
          EXPECT_EQ(std::string(e.what()), c.error);
        }
      }
    }
  }
  // The written form must be readable by the strict reader above, with the same values coming
  // back.
  const std::string written = json::dump(to_json(KdfParams{65536, 3, 4}));
  EXPECT_EQ(written, R"({"mCost":65536,"tCost":3,"pCost":4})");
  EXPECT_EQ(kdf_params_from_json(json::parse(written)), (KdfParams{65536, 3, 4}));
}

// Two sets of limits meet here: Argon2's own minimums and maximums, and this client's ceilings on
// memory, lanes and memory times passes. Argon2's are reported first: the row with 2^24 lanes also
// exceeds the client's memory ceiling, yet gets the lane error.
TEST(DeriveMasterKey, RefusesOutsideArgon2sLimitsAndOurCeilings) {
  // Cases "at" a ceiling would allocate up to a gigabyte; a 4-byte salt lets
  // them pass our checks and stop at the library's own salt check instead,
  // which runs before it allocates.
  const std::string salt(16, 's');
  const std::string short_salt(4, 's');
  // Memory must be at least 8 KiB per lane, so 16 KiB for 4 lanes fails (32 needed) while 128 KiB
  // for 16 lanes just passes. For work, 89878 × 35 is 3145730, two above the limit. In the last
  // row 65536 × 2^31 is 2^47, which would wrap to 0 in 32 bits and slip under the ceiling, so the
  // product has to be computed wider.
  struct Case {
    const char* name;
    KdfParams params;
    // A reference, not a copy: both salts are declared before the table and must outlive it.
    const std::string& salt;
    const char* error;  // "" = derives
  } cases[] = {
      {"memory under 8 × lanes", {16, 1, 4}, salt, "kdf: Memory cost is too small"},
      {"memory under 8", {7, 1, 1}, salt, "kdf: Memory cost is too small"},
      {"no pass", {64, 0, 1}, salt, "kdf: Time cost is too small"},
      {"no lane", {64, 1, 0}, salt, "kdf: Too few lanes"},
      {"lanes past Argon2's 2^24 - 1", {1u << 30, 1, 1u << 24}, salt, "kdf: Too many lanes"},
      {"salt of 4 bytes", {64, 1, 1}, short_salt, "kdf: Salt is too short"},
      {"smallest", {8, 1, 1}, salt, ""},
      {"memory at its ceiling", {1u << 20, 1, 1}, short_salt, "kdf: Salt is too short"},
      {"memory one past",
       {(1u << 20) + 1, 1, 1},
       salt,
       "kdf: Memory cost is above this client's limit of 1048576 KiB"},
      {"16 lanes", {128, 1, 16}, salt, ""},
      {"17 lanes", {136, 1, 17}, salt, "kdf: Too many lanes for this client's limit of 16"},
      {"work at its ceiling", {1u << 20, 3, 1}, short_salt, "kdf: Salt is too short"},
      {"work just past (3,145,730)",
       {89878, 35, 1},
       salt,
       "kdf: Memory cost times passes is above this client's limit of 3145728"},
      {"work past through passes",
       {65536, 1u << 31, 4},
       salt,
       "kdf: Memory cost times passes is above this client's limit of 3145728"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err = error_text_of([&] {
      SecretBytes key = derive_master_key("pw", c.salt, c.params);
      EXPECT_EQ(key.size(), 32u);
    });
    // The table leaves out the common "account: " prefix, which is added here; an empty entry must
    // stay empty to mean success.
    EXPECT_EQ(err, *c.error ? std::string("account: ") + c.error : "");
  }
}

// AES-GCM breaks down when a nonce repeats under one key, so 1000 draws must all differ. The loop
// also checks that encrypt_vault uses the nonce it was given and puts it at the front of the blob.
TEST(Generators, DrawFreshValuesOfTheRightShape) {
  std::set<std::string> nonces;
  const std::string key(32, 'k');
  for (int i = 0; i < 1000; ++i) {
    std::string nonce = generate_nonce();
    ASSERT_EQ(nonce.size(), 12u);
    std::string blob = encrypt_vault(key, "{}", nonce);
    ASSERT_EQ(blob.substr(0, 12), nonce);
    nonces.insert(nonce);
  }
  // The set drops duplicates, so a full count proves there were none. With 96 random bits, a
  // chance repeat in 1000 draws is far too unlikely to make this test flaky.
  EXPECT_EQ(nonces.size(), 1000u);

  EXPECT_EQ(generate_salt().size(), 16u);
  EXPECT_NE(generate_salt(), generate_salt());
  EXPECT_EQ(generate_enc_key().size(), 32u);
  EXPECT_FALSE(generate_enc_key() == generate_enc_key());

  // Eight groups of four lower-case hex digits carry 128 bits; with the seven dashes that makes
  // the 39 characters checked below.
  const std::regex shape("^[0-9a-f]{4}(-[0-9a-f]{4}){7}$");
  SecretBytes first = generate_recovery_code();
  SecretBytes second = generate_recovery_code();
  EXPECT_EQ(first.size(), 39u);
  EXPECT_TRUE(std::regex_match(std::string(first.view()), shape)) << first.view();
  EXPECT_TRUE(std::regex_match(std::string(second.view()), shape));
  EXPECT_FALSE(first == second);
}

// A system generator that reports failure.
int refuse_bytes(unsigned char*, int) { return 0; }
// Zero is how a generator tells OpenSSL that it is not ready, in line with the zero returned for
// every request for bytes.
int refuse_status() { return 0; }
// The slots are seed, bytes, cleanup, add, pseudorand and status. Both slots that hand out bytes
// refuse, so neither route can still deliver any.
const RAND_METHOD kFailingRandom = {nullptr, refuse_bytes, nullptr,
                                    nullptr, refuse_bytes, refuse_status};

// The generator is replaced for the whole process, so it must be put back after each test or later
// tests that draw keys would fail as well.
class FailingGenerator : public ::testing::Test {
 protected:
  // If the replacement were not accepted, the draws would succeed with the real generator, so the
  // test stops here instead.
  void SetUp() override { ASSERT_EQ(RAND_set_rand_method(&kFailingRandom), 1); }
  // A null method makes OpenSSL go back to its default generator.
  void TearDown() override { RAND_set_rand_method(nullptr); }
};

TEST_F(FailingGenerator, EveryDrawFailsWithEncrypt) {
  const std::string key(32, 'k');
  // The last two draw random bytes as part of a longer job and must pass the failure on, not
  // return material built from unfilled buffers. Their costs of 64 KiB, one pass and one lane are
  // within the derivation limits, so the error cannot come from there.
  const std::function<void()> draws[] = {
      [] { generate_salt(); },
      [] { generate_nonce(); },
      [] { generate_enc_key(); },
      [] { generate_recovery_code(); },
      [] {
        build_registration_with("pw", {64, 1, 1});
      },
      [&] {
        rewrap_for_new_password_with(key, "pw", {64, 1, 1});
      },
  };
  for (size_t i = 0; i < std::size(draws); ++i) {
    SCOPED_TRACE(i);
    auto err = account_error_of(draws[i]);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind(), CloudError::Kind::Encrypt);
  }
}

// Unwrapping checks the length first, with an error naming the size it got. After that, a changed
// byte, a wrong key and a wrong label all end in one and the same decryption error.
TEST(KeyBlob, UnwrapsOnlyTheExactBlobUnderItsKeyAndLabel) {
  const std::string kek(32, '\x11');
  const std::string other_kek(32, '\x12');
  const std::string key(32, '\x22');
  // The fixed nonce makes the blob repeatable. The 60 bytes are 12 of nonce, 32 of encrypted key
  // and 16 of tag.
  const std::string blob = wrap_key_blob(kek, key, std::string(12, '\x33'), label::kPasswordWrap);
  ASSERT_EQ(blob.size(), 60u);
  // Returns a copy with the lowest bit of one byte changed. Offset 0 falls in the nonce, 20 in the
  // ciphertext (12 to 43) and 59 is the last byte of the tag, so each part is shown to be
  // authenticated.
  auto flipped = [&](size_t at) {
    std::string b = blob;
    b[at] = static_cast<char>(b[at] ^ 1);
    return b;
  };
  struct Case {
    const char* name;
    std::string kek, blob;
    std::string_view label;
    const char* error;  // "" = unwraps
  } cases[] = {
      {"as wrapped", kek, blob, label::kPasswordWrap, ""},
      {"59 bytes", kek, blob.substr(0, 59), label::kPasswordWrap,
       "account: неверный формат: ожидались 60 байт обёртки, получено 59"},
      {"61 bytes", kek, blob + "x", label::kPasswordWrap,
       "account: неверный формат: ожидались 60 байт обёртки, получено 61"},
      {"empty", kek, "", label::kPasswordWrap,
       "account: неверный формат: ожидались 60 байт обёртки, получено 0"},
      {"nonce byte changed", kek, flipped(0), label::kPasswordWrap, "decrypt"},
      {"ciphertext byte changed", kek, flipped(20), label::kPasswordWrap, "decrypt"},
      {"tag byte changed", kek, flipped(59), label::kPasswordWrap, "decrypt"},
      {"the recovery label", kek, blob, label::kRecoveryWrap, "decrypt"},
      {"another key", other_kek, blob, label::kPasswordWrap, "decrypt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds a copy, since the view points into a temporary key that is gone at the end of the
    // statement.
    std::string unwrapped;
    std::string err = error_text_of(
        [&] { unwrapped = std::string(unwrap_key_blob(c.kek, c.blob, c.label).view()); });
    // "decrypt" is shorthand in the table for the full decryption message.
    if (std::string_view(c.error) == "decrypt") {
      EXPECT_EQ(err, "account: сбой расшифровки (неверный ключ или повреждённые данные)");
    } else {
      EXPECT_EQ(err, c.error);
    }
    if (!*c.error) {
      EXPECT_EQ(unwrapped, key);
    }
  }
  // Only 32-byte keys are wrapped: a blob is always 60 bytes.
  auto err = account_error_of([&] { wrap_key_blob(kek, key.substr(1), std::string(12, 'n'), ""); });
  // A 31-byte key is refused at wrapping time. Otherwise it would give a 59-byte blob, which
  // unwrap_key_blob rejects, and the loss would only show on unlocking.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), CloudError::Kind::Encrypt);
}

}  // namespace
}  // namespace ostrakon::cloud::crypto
