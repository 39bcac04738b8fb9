// Our key scheme against a second implementation: testing/account_vectors.py
// on Debian's python3-cryptography and python3-argon2. The table below is
// that script's output for its fixed inputs; the tests require the script to
// still print exactly it, our code to compute exactly it, and each side to
// open what the other made. A missing Python module fails the test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <map>

#include "cloud/crypto.h"
#include "cloud/keys.h"
#include "cloud/vault.h"
#include "core/tests/cloud/support/account_support.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace ostrakon::cloud {
namespace {

using crypto::KdfParams;
using test::hex;
using test::unhex;

struct Vector {
  const char* name;
  const char* value;  // bytes in hex, material as compact JSON
};

// The order counts: the first test compares this table with the script's output line by line, so
// an entry has to stand where the script prints it. Neighbouring string pieces join into one
// value; the breaks carry no meaning.
const Vector kVectors[] = {
    {"auth_hash", R"(d716bb360515317367d096a6f8680fa7b94778124c41956722a5fa200cfd6f23)"},
    {"password_kek", R"(cba97512386f515afa8d06fe39b7c8064d28ecf867d55c439ec4a9e7f6c911b1)"},
    {"recovery_kek", R"(020246be8819eccc5c8f15da076b5cae3c655005dec3cadc7df5bc0e7dc3a715)"},
    {"recovery_auth_hash", R"(c8c18a2d94d2ef812f28638360449fe5300617599070ed809fbf005bef1f6b41)"},
    {"password_wrap",
     R"(333333333333333333333333a6a17064e8b0570e909ac94f8509c10a24ea2d16a8fba78eda68)"
     R"(2ba781aca8087cde3069e4276887628dfaec68aa5317)"},
    {"recovery_wrap",
     R"(333333333333333333333333a6a17064e8b0570e909ac94f8509c10a24ea2d16a8fba78eda68)"
     R"(2ba781aca808dbaadb80fda2f459c72a21f912d31406)"},
    {"vault_blob", R"(555555555555555555555555533fb3600ed4ee6fa7f234e9f8969f27c25a87ca7885705011c7)"
                   R"(13fcbbb7233c3fc42f3e140709bc9aedc4145eb1ea620dcf09b9bdd9715274e278724f95d07b)"
                   R"(7d8cf5072a)"},
    {"argon2id_small", R"(6f3ae10485539488b09dac54ba2ed409ec07f8cae5f9a8de13db1f9484c3827c)"},
    {"argon2id_small_cyrillic",
     R"(ac86b08d3f26a74e5961161ffb62ad0e62fcc99c4c57ee394fa46403d1ec623f)"},
    {"argon2id_default", R"(6ec690471257037ee9c75b275e6161c1c2f4335ab541400534dba6769a444397)"},
    {"registration",
     R"({"kdfSalt":"AQEBAQEBAQEBAQEBAQEBAQ==","kdfParams":{"mCost":8192,"tCost":4,"p)"
     R"(Cost":1},"authHash":"le1P7UlVk6RjrBhyZ7QRD3yABQ5qJMTOvWEMWdYUa+Y=","wrappedE)"
     R"(ncKeyMaster":"AwMDAwMDAwMDAwMDj2EQSu2L+Ds0LPQmKd6DiGORzeKqNVeDCm4FQbrSdpGUw9)"
     R"(/JMKmQYnfwry2X5viq","recoverySalt":"AgICAgICAgICAgICAgICAg==","wrappedEncKey)"
     R"(Recovery":"BAQEBAQEBAQEBAQEz0NHKnOoVDY5uApSgkgsJFL4xFVyHrauPt58qva47H6ihegl3)"
     R"(7DTXAAKtQaAY5f6","recoveryAuthHash":"obpLN4ntA1LqNSS6+WT3OcIyGxxV55GUF7MgBso)"
     R"(LVJs="})"},
    {"rewrap", R"({"newAuthHash":"mI8w0aCYin0JO/7BF147PeiefTRmNXZxMOk6tdb6wMo=","newKdfSalt":")"
               R"(BQUFBQUFBQUFBQUFBQUFBQ==","newKdfParams":{"mCost":8192,"tCost":4,"pCost":1},)"
               R"("newWrappedEncKeyMaster":"BgYGBgYGBgYGBgYGsV0dQz1jHXPENnTWs9oI70IFaiB07E8weB)"
               R"(JVJAFHzjbx+v4DmLPbzqZsoVDLe5Zc"})"},
};

// The script's fixed inputs.
const std::string kMaster =
    unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::string kRecoverySalt = unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
// Goes into hkdf as written, dashes included, so the grouping is part of the key input.
constexpr const char* kRecoveryCode = "0123-4567-89ab-cdef-0123-4567-89ab-cdef";
const std::string kKek(32, '\x11');
const std::string kDataKey(32, '\x22');
const std::string kWrapNonce(12, '\x33');
const std::string kVaultKey(32, '\x44');
const std::string kVaultNonce(12, '\x55');
constexpr const char* kVaultPlaintext = R"({"theme":"dark","mutedAddresses":["ivan@example.ru"]})";
constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kCyrillicPassword = "пароль-ёж";
const std::string kArgonSalt = unhex("0102030405060708090a0b0c0d0e0f10");
// The fields are mCost, tCost and pCost in that order, as the registration vector shows with 8192,
// 4 and 1.
constexpr KdfParams kSmall{64, 2, 2};
constexpr KdfParams kDefault{65536, 3, 4};
constexpr const char* kRegPassword = "пароль";
constexpr KdfParams kRegParams{8192, 4, 1};
const std::string kRegDataKey =
    unhex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
constexpr const char* kRegCode = "a0b1-c2d3-e4f5-0617-2839-4a5b-6c7d-8e9f";

std::string script() {
  return (ostrakon::testing::source_dir() / "testing" / "account_vectors.py").string();
}

// Runs the script with `args`; its stdout as "name value" pairs in order.
std::vector<std::pair<std::string, std::string>> run_script(const std::string& args) {
  // popen hands this to a shell, which splits args at the space: "check" and a path arrive as two
  // arguments.
  std::string cmd = "/usr/bin/python3 " + script() + " " + args;
  FILE* pipe = popen(cmd.c_str(), "r");
  // EXPECT and an explicit return, since the ASSERT macros work only in functions returning void.
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The loop has read to the end of the output, so the script isn't cut off by a closed pipe.
  // pclose waits for it and returns a wait status, from which the macros take the exit code; a
  // script killed by a signal fails the check too.
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << cmd << " failed; it needs python3-cryptography and python3-argon2 (scripts/install-deps)";
  std::vector<std::pair<std::string, std::string>> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline still counts; at then passes out.size() and the loop ends.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    // The first space separates, so a value may hold spaces itself. A line with none gives the
    // whole line as the name and an empty value.
    size_t space = line.find(' ');
    lines.emplace_back(line.substr(0, space),
                       space == std::string::npos ? "" : line.substr(space + 1));
    at = end + 1;
  }
  return lines;
}

std::string table(std::string_view name) {
  for (const auto& v : kVectors) {
    if (name == v.name) return v.value;
  }
  ADD_FAILURE() << "no vector " << name;
  return "";
}

TEST(AccountVectors, TheSecondImplementationStillPrintsTheTable) {
  auto lines = run_script("");
  // Has to stop the test on a mismatch: the loop indexes kVectors by the number of lines read.
  ASSERT_EQ(lines.size(), std::size(kVectors));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(kVectors[i].name);
    EXPECT_EQ(lines[i].first, kVectors[i].name);
    EXPECT_EQ(lines[i].second, kVectors[i].value);
  }
}

TEST(AccountVectors, OurCodeComputesTheTable) {
  using namespace crypto;
  // The password side takes its keys from the master key by HKDF's expand step alone, the recovery
  // side from salt and code by the full HKDF. The info label is what separates two keys made from
  // the same input.
  auto expand = [](std::string_view info) { return hex(hkdf_expand(kMaster, info, 32).view()); };
  auto extract = [](std::string_view info) {
    return hex(hkdf(kRecoverySalt, kRecoveryCode, info, 32).view());
  };
  // The values a registration otherwise draws for itself, fixed. The fill bytes 1 to 4 differ, so
  // two swapped salts or nonces would change the result instead of passing unseen.
  RegistrationDraws draws{std::string(16, '\x01'),  std::string(16, '\x02'),
                          SecretBytes(kRegDataKey), SecretBytes(std::string_view(kRegCode)),
                          std::string(12, '\x03'),  std::string(12, '\x04')};
  Registration reg = build_registration_from(kRegPassword, kRegParams, std::move(draws));
  // The dump is compared as text, so the keys have to come out in the script's order; a sorted
  // object would fail though its content is the same.
  json::Ordered rewrap = json::Ordered::object();
  append_json(rewrap, rewrap_from(kRegDataKey, "новый пароль", kRegParams, std::string(16, '\x05'),
                                  std::string(12, '\x06')));
  // Looked up by name, so the order here is free. The two wraps share key, data and nonce and
  // differ in the label alone, yet must give different blobs, which shows that the label is bound
  // into the result.
  const std::map<std::string, std::string> ours = {
      {"auth_hash", expand(label::kAuthHash)},
      {"password_kek", expand(label::kPasswordKek)},
      {"recovery_kek", extract(label::kRecoveryKek)},
      {"recovery_auth_hash", extract(label::kRecoveryAuth)},
      {"password_wrap", hex(wrap_key_blob(kKek, kDataKey, kWrapNonce, label::kPasswordWrap))},
      {"recovery_wrap", hex(wrap_key_blob(kKek, kDataKey, kWrapNonce, label::kRecoveryWrap))},
      {"vault_blob", hex(encrypt_vault(kVaultKey, kVaultPlaintext, kVaultNonce))},
      {"argon2id_small", hex(derive_master_key(kPassword, kArgonSalt, kSmall).view())},
      {"argon2id_small_cyrillic",
       hex(derive_master_key(kCyrillicPassword, kArgonSalt, kSmall).view())},
      {"argon2id_default", hex(derive_master_key(kPassword, kArgonSalt, kDefault).view())},
      {"registration", json::dump(to_json(reg.material))},
      {"rewrap", json::dump(rewrap)},
  };
  // Equal counts plus a hit for each table name mean that no computed value goes uncompared.
  ASSERT_EQ(ours.size(), std::size(kVectors));
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(ours.count(v.name));
    EXPECT_EQ(ours.at(v.name), v.value);
  }
}

TEST(AccountVectors, WeOpenWhatTheSecondImplementationMade) {
  EXPECT_EQ(crypto::decrypt_vault(kVaultKey, unhex(table("vault_blob"))).view(), kVaultPlaintext);
  EXPECT_EQ(
      hex(crypto::unwrap_key_blob(kKek, unhex(table("recovery_wrap")), crypto::label::kRecoveryWrap)
              .view()),
      hex(kDataKey));
  json::Value reg = json::parse(table("registration"));
  auto text = [&](const char* key) { return json::as_string(*reg.find(key)); };
  // Taken from the script's JSON rather than from kRegParams, so reading the parameters is tested
  // along with the derivation.
  KdfParams params = crypto::kdf_params_from_json(*reg.find("kdfParams"));
  EXPECT_EQ(
      hex(unlock_with_password(kRegPassword, text("kdfSalt"), params, text("wrappedEncKeyMaster"))
              .view()),
      hex(kRegDataKey));
  EXPECT_EQ(compute_auth_hash(kRegPassword, text("kdfSalt"), params), text("authHash"));
  // The second way in: the code with its own salt and wrap must give the same data key as the
  // password did.
  EXPECT_EQ(hex(recover(kRegCode, text("recoverySalt"), text("wrappedEncKeyRecovery")).view()),
            hex(kRegDataKey));
  EXPECT_EQ(compute_recovery_auth_hash(kRegCode, text("recoverySalt")), text("recoveryAuthHash"));
}

TEST(AccountVectors, TheSecondImplementationOpensWhatWeMade) {
  const std::string password = "Пароль с пробелом и ё";
  // No draws are passed in here, so there is no fixed text to compare with; the proof is that the
  // script can open the result.
  Registration reg = build_registration_with(password, kRegParams);
  const std::string plaintext = R"({"theme":"light","accent":"teal"})";
  SecretBytes vault_key = crypto::generate_enc_key();
  BlobPieces pieces =
      split_blob(crypto::encrypt_vault(vault_key.view(), plaintext, crypto::generate_nonce()));

  json::Ordered given = json::Ordered::object();
  given["password"] = password;
  given["recoveryCode"] = std::string(reg.recovery_code.view());
  given["material"] = to_json(reg.material);
  given["vault"] = {{"keyHex", hex(vault_key.view())},
                    {"nonce", pieces.nonce},
                    {"ciphertext", pieces.ciphertext}};
  ostrakon::testing::TempDir dir;
  ostrakon::testing::write_file(dir / "given.json", json::dump(given));

  auto lines = run_script("check " + (dir / "given.json").string());
  // Indexing this map yields an empty string for a name the script didn't print, so a missing line
  // fails its comparison.
  std::map<std::string, std::string> got(lines.begin(), lines.end());
  EXPECT_EQ(got["auth_hash"], reg.material.auth_hash);
  EXPECT_EQ(got["enc_key_master"], hex(reg.enc_key.view()));
  EXPECT_EQ(got["recovery_auth_hash"], reg.material.recovery_auth_hash);
  // The same key as for enc_key_master: both wraps hold one data key, one opened by password and
  // one by recovery code.
  EXPECT_EQ(got["enc_key_recovery"], hex(reg.enc_key.view()));
  // In hex the plaintext stays on a single line without spaces, whatever it holds, which suits how
  // run_script splits the output.
  EXPECT_EQ(got["vault_plaintext"], hex(plaintext));
}

}  // namespace
}  // namespace ostrakon::cloud
