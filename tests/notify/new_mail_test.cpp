#include "notify/new_mail.h"

#include <gtest/gtest.h>

namespace ostrakon::notify {
namespace {

TEST(NewMailBody, OneFormForOneAndOneForEveryOtherCount) {
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "1 новое письмо"},  {2, "2 новых писем"}, {5, "5 новых писем"},
      {21, "21 новых писем"}, {0, "0 новых писем"}, {4294967295u, "4294967295 новых писем"},
  };
  for (const auto& [count, body] : cases) EXPECT_EQ(new_mail_body(count), body) << count;
}

TEST(ShouldNotify, SettingsGate) {
  struct Case {
    const char* name;
    bool enabled;
    std::vector<std::string> only;
    bool notified;
  };
  const Case cases[] = {
      {"all accounts", true, {}, true},
      {"this account listed", true, {"B", "A"}, true},
      {"only another account", true, {"B"}, false},
      {"match is case-sensitive", true, {"a"}, false},
      {"match is whole text", true, {"A "}, false},
      {"notifications off", false, {}, false},
      {"off wins over the list", false, {"A"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s;
    s.notifications_enabled = c.enabled;
    s.notify_accounts = c.only;
    EXPECT_EQ(should_notify(s, "A"), c.notified);
  }
}

}  // namespace
}  // namespace ostrakon::notify
