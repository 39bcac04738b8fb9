#include <gtest/gtest.h>

#include "update/version.h"

namespace ostrakon::update {
namespace {

TEST(IsNewer, OrdersBySemanticVersionPrecedenceThenBuild) {
  struct Case {
    const char* remote;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.3.10", "0.3.9", true},
      {"0.3.9", "0.3.9", false},
      {"0.3.8", "0.3.9", false},
      {"0.4.0-beta.1", "0.3.9", true},
      {"0.3.9-rc.1", "0.3.9", false},
      {"1.0.0", "0.99.99", true},
      {"10.0.0", "9.0.0", true},  // by value, not by bytes
      {"99999999999999999999999.0.0", "9999999999999999999999.0.0", true},
      // Pre-releases: numeric below alphanumeric, numeric by value, a
      // prefix lower, alphanumeric by bytes.
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
      {"1.0.0-beta", "1.0.0-alpha", true},
      {"1.0.0-Beta", "1.0.0-alpha", false},  // 'B' < 'a'
      {"1.0.0", "1.0.0-rc.1", true},
      // Build metadata breaks the tie.
      {"0.3.9+2", "0.3.9", true},
      {"0.3.9", "0.3.9+2", false},
      {"0.3.9+2", "0.3.9+2", false},
      {"1.0.0+01", "1.0.0+1", true},  // equal value: more leading zeros higher
      {"1.0.0+1", "1.0.0+01", false},
      {"1.0.0+a", "1.0.0+9", true},
      {"1.0.0+1.1", "1.0.0+1", true},
      {"1.0.0+b", "1.0.0+a", true},
      {"1.0.0-rc.1+9", "1.0.0", false},  // pre-release decides before build
      // Not semantic versions: never newer, whatever the other side.
      {"v0.4.0", "0.3.9", false},
      {"0.4", "0.3.9", false},
      {"latest", "0.3.9", false},
      {"01.2.3", "0.3.9", false},
      {"1.2.3-01", "0.3.9", false},
      {"1.2.3-", "0.3.9", false},
      {"1.2.3+", "0.3.9", false},
      {"1.2.3-a..b", "0.3.9", false},
      {"1.2.3-a_b", "0.3.9", false},
      {"1.2.3.4", "0.3.9", false},
      {" 1.2.3", "0.3.9", false},
      {"1.2.3", "", false},
      {"9.9.9", "latest", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.remote, c.current), c.newer) << c.remote << " vs " << c.current;
    if (c.newer) {
      EXPECT_FALSE(is_newer(c.current, c.remote)) << c.current << " vs " << c.remote;
    }
  }
}

}  // namespace
}  // namespace ostrakon::update
