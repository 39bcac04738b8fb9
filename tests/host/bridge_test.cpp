// Which requests to the bridge are taken: only a POST of the application's
// own page carrying its launch token, with a body that is a call.
#include "host/bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ostrakon::host::BridgeRequest;
using ostrakon::host::judge_request;
using ostrakon::host::Verdict;

TEST(Bridge, OnlyThePagesOwnCallsWithTheTokenAreTaken) {
  // The token is compared whole: the cases below offer its first 63 characters and a 65-character
  // extension, and both are refused.
  const std::string token(64, 'a');
  const std::string origin = "ostrakon://app";
  // The first newline ends the command name, and the rest is the argument JSON, handed on
  // unchanged.
  const std::string call = "rename_identity\n{\"identityId\":\"I-1\",\"name\":\"x\"}";
  struct Case {
    const char* what;
    std::string method;
    // An unset origin means the header is absent, which is admitted. The text "null", which a
    // browser sends for a sandboxed frame, is a value like any other and does not match.
    std::optional<std::string> origin;
    std::optional<std::string> token;
    std::string body;
    // NotACall appears only where method, origin and token are right and the body alone is at
    // fault; a wrong sender gets Refused.
    Verdict verdict;
  };
  const Case cases[] = {
      {"the page (no Origin on a same-origin call)", "POST", std::nullopt, token, call,
       Verdict::Admitted},
      {"the page naming its origin", "POST", origin, token, call, Verdict::Admitted},
      {"a sandboxed frame with the real token", "POST", "null", token, call, Verdict::Refused},
      {"another origin with the real token", "POST", "https://example.org", token, call,
       Verdict::Refused},
      {"an origin that only starts like ours", "POST", origin + ".evil", token, call,
       Verdict::Refused},
      {"no token", "POST", std::nullopt, std::nullopt, call, Verdict::Refused},
      {"a guessed token", "POST", std::nullopt, std::string(64, '0'), call, Verdict::Refused},
      {"the token cut short", "POST", std::nullopt, token.substr(0, 63), call, Verdict::Refused},
      {"the token with more after it", "POST", std::nullopt, token + "a", call, Verdict::Refused},
      {"a GET (an image, a link)", "GET", std::nullopt, token, call, Verdict::Refused},
      {"a preflight", "OPTIONS", "null", std::nullopt, "", Verdict::Refused},
      {"no newline", "POST", std::nullopt, token, "rename_identity", Verdict::NotACall},
      {"no name", "POST", std::nullopt, token, "\n{}", Verdict::NotACall},
      {"an empty body", "POST", std::nullopt, token, "", Verdict::NotACall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeRequest request{c.method, c.origin, c.token, c.body};
    auto judged = judge_request(request, token, origin);
    EXPECT_EQ(judged.verdict, c.verdict);
    // The call is compared only after admission, so nothing is required of its contents in the
    // other verdicts.
    if (c.verdict == Verdict::Admitted) {
      EXPECT_EQ(judged.call.name, "rename_identity");
      EXPECT_EQ(judged.call.args_json, R"({"identityId":"I-1","name":"x"})");
    }
  }
  // Without a token of its own the host takes nothing.
  BridgeRequest empty{"POST", std::nullopt, std::string_view(), call};
  // Both tokens are empty here, so a plain comparison would find them equal. The refusal has to
  // come from a rule against an empty host token.
  EXPECT_EQ(judge_request(empty, "", origin).verdict, Verdict::Refused);
}

}  // namespace
