/*
 * Runs one table of addresses through address_problem, which returns its complaint as an optional
 * text, and check_account_address, which throws it. The two must agree on each row: a null problem
 * means nullopt and no throw, otherwise both carry the same text, the second in the exception's
 * detail. Texts are compared exactly, so wording and escaping are pinned.
 */
#include "accounts/address.h"

#include <gtest/gtest.h>

#include "error/core_error.h"

namespace ostrakon::accounts {
namespace {

constexpr const char* kBlank = "Не указан адрес электронной почты";

TEST(AccountAddress, OnlyAnAddressThatCanBeTheSenderIsTaken) {
  struct Case {
    const char* email;
    const char* problem;  // nullptr: taken
  };
  // The refused address is quoted back with CR, LF and the invalid byte 0xff escaped, while valid
  // Unicode such as U+3000 stays as typed. White space around an address is refused, not trimmed;
  // input of white space alone counts as missing.
  const Case cases[] = {
      {"alice@example.org", nullptr},
      {"Alice.Smith+news@mail.example.co.uk", nullptr},
      {"иван@почта.рф", nullptr},
      {"a@.b.c", nullptr},  // the interface's own test lets it through too
      {"", kBlank},
      {"   ", kBlank},
      {"\u00a0\t", kBlank},
      {"alice", "Неверный адрес электронной почты: \"alice\""},
      {"@example.org", "Неверный адрес электронной почты: \"@example.org\""},
      {"alice@", "Неверный адрес электронной почты: \"alice@\""},
      {"alice@example", "Неверный адрес электронной почты: \"alice@example\""},
      {"alice@example.", "Неверный адрес электронной почты: \"alice@example.\""},
      {"alice@.org", "Неверный адрес электронной почты: \"alice@.org\""},
      {"a@b@example.org", "Неверный адрес электронной почты: \"a@b@example.org\""},
      {" alice@example.org", "Неверный адрес электронной почты: \" alice@example.org\""},
      {"alice smith@example.org", "Неверный адрес электронной почты: \"alice smith@example.org\""},
      {"alice@example.org\u3000", "Неверный адрес электронной почты: \"alice@example.org\u3000\""},
      {"alice@example.org\r\nRCPT TO:<x@y.z>",
       "Неверный адрес электронной почты: \"alice@example.org\\r\\nRCPT TO:<x@y.z>\""},
      {"<alice@example.org>", "Неверный адрес электронной почты: \"<alice@example.org>\""},
      {"alice@exa\xffmple.org", "Неверный адрес электронной почты: \"alice@exa\\x{ff}mple.org\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    const auto problem = address_problem(c.email);
    if (!c.problem) {
      EXPECT_EQ(problem, std::nullopt);
      EXPECT_NO_THROW(check_account_address(c.email));
      continue;
    }
    EXPECT_EQ(problem, c.problem);
    try {
      check_account_address(c.email);
      // Reached only when nothing was thrown; without it the row would skip the handler's checks
      // and pass.
      ADD_FAILURE() << "taken";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
      EXPECT_EQ(e.detail(), c.problem);
    }
  }
}

}  // namespace
}  // namespace ostrakon::accounts
