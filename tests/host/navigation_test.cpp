// Where the page may go: its own origin and the blank documents, nothing
// that only looks like them.
#include "host/navigation.h"

#include <gtest/gtest.h>

namespace {

using ostrakon::host::allowed_navigation;

TEST(Navigation, OnlyTheApplicationsOwnOriginAndBlankDocuments) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"ostrakon://app", true},
      {"ostrakon://app/", true},
      {"ostrakon://app/index.html", true},
      {"ostrakon://app?view=inbox", true},
      {"ostrakon://app#compose", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"ostrakon://apple/", false},
      {"ostrakon://app.evil.example/", false},
      {"ostrakon://app@evil.example/", false},
      {"ostrakon://app:8080/", false},
      {"ostrakon://other/", false},
      {"ostrakon:app/", false},
      {"https://example.org/", false},
      {"http://app/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"about:config", false},
      {"about:blank#top", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // The last case has a null address, which needs a printable label.
    SCOPED_TRACE(c.uri ? c.uri : "(none)");
    EXPECT_EQ(allowed_navigation(c.uri), c.allowed);
  }
}

}  // namespace
