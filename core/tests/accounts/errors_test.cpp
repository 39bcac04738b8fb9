/*
 * Checks the two ways an account error is turned into text for the user. human_error picks a fixed
 * Russian sentence from key words in the error, or falls back to a general one followed by the
 * whole display text; human_cause keeps the error's own text and strips technical prefixes. Both
 * depend on the order in which their rules are tried, so several rows match more than one rule on
 * purpose.
 */
#include "accounts/errors.h"

#include <gtest/gtest.h>

namespace ostrakon::accounts {
namespace {

// Takes the error by value, so the table's row stays unchanged; a null host leaves the error
// without a target.
CoreError at(CoreError e, const char* host) {
  if (host) e.with_target(host);
  return e;
}

// Login words win over TLS words, and timeout words over connection words: "Connection timed out"
// must read as a timeout, not as a missing connection. A text that matches no rule is shown in
// full, including the "invalid argument: " or "not found: " in front.
TEST(HumanError, PicksTheSentenceByKeyWordsOfTheText) {
  struct Case {
    CoreError error;
    std::string text;
  } cases[] = {
      {CoreError::invalid_argument("auth: login failed: NO [AUTHENTICATIONFAILED] bad"),
       "Неверный логин или пароль"},
      {CoreError::invalid_argument("imap: AUTHENTICATE failed"), "Неверный логин или пароль"},
      // The order of the rows decides.
      {CoreError::invalid_argument("io: tls handshake after login"), "Неверный логин или пароль"},
      {CoreError::invalid_argument("io: tls certificate verify failed: self-signed certificate"),
       "Ошибка TLS/сертификата сервера"},
      {CoreError::invalid_argument("timeout: connect imap.example.org:993 in 20s"),
       "Сервер не отвечает (таймаут)"},
      {CoreError::invalid_argument("timeout: no data in 300s while signing in"),
       "Сервер не отвечает (таймаут)"},
      {CoreError::invalid_argument("smtp: send failed: Connection timed out after 20001 ms"),
       "Сервер не отвечает (таймаут)"},
      {CoreError::invalid_argument("io: connect connection refused"), "Нет соединения с сервером"},
      {CoreError::invalid_argument("imap: dns lookup failed"), "Нет соединения с сервером"},
      // Russian texts hold none of the words: the whole display text follows.
      {CoreError::invalid_argument("smtp: таймаут подключения к smtp.example.org:465"),
       "Не удалось подключиться: invalid argument: smtp: таймаут подключения к "
       "smtp.example.org:465"},
      {CoreError::not_found("account 01ABC"), "Не удалось подключиться: not found: account 01ABC"},
      {CoreError::database("disk I/O error"),
       "Не удалось подключиться: database error: disk I/O error"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_error(c.error), c.text) << c.error.what();
}

// Host names such as login.example.net or tls.example.com contain key words themselves. Counted as
// part of the text, "timeout: connect login.example.net:993" would be reported as a wrong
// password. The host is ignored for matching only: the fallback sentence still shows
// auth.example.net:587.
TEST(HumanError, TheHostOfTheConnectionSaysNothingAboutTheCause) {
  struct Case {
    CoreError error;
    const char* target;
    std::string text;
  } cases[] = {
      // Found by the shape of the text, with or without a target.
      {CoreError::invalid_argument("timeout: connect login.example.net:993 in 20s"), nullptr,
       "Сервер не отвечает (таймаут)"},
      {CoreError::invalid_argument("timeout: connect tls.example.com:993 in 20s"), nullptr,
       "Сервер не отвечает (таймаут)"},
      {CoreError::invalid_argument("smtp: подключение к tls.example.com:465: connection refused"),
       nullptr, "Нет соединения с сервером"},
      {CoreError::invalid_argument("smtp: таймаут подключения к auth.example.net:587"), nullptr,
       "Не удалось подключиться: invalid argument: smtp: таймаут подключения к "
       "auth.example.net:587"},
      {CoreError::invalid_argument("io: connect login.example.net:993: connection refused"),
       nullptr, "Нет соединения с сервером"},
      // Found through the target, in any letter case.
      {CoreError::invalid_argument("smtp: send failed: Failed to connect to login.example.net port "
                                   "465 after 3 ms: Couldn't connect to server"),
       "Login.Example.NET", "Нет соединения с сервером"},
      {CoreError::invalid_argument("timeout: fetch body uid 4 in 120s"), "tls.example.com",
       "Сервер не отвечает (таймаут)"},
      // The real cause still counts, whatever the host.
      {CoreError::invalid_argument("auth: login failed: NO bad password"), "mail.example.org",
       "Неверный логин или пароль"},
      {CoreError::invalid_argument("io: tls certificate fingerprint mismatch"), "login.example.net",
       "Ошибка TLS/сертификата сервера"},
  };
  for (const auto& c : cases) {
    // The failure message prints the table's error, which has no target attached.
    EXPECT_EQ(human_error(at(c.error, c.target)), c.text) << c.error.what();
  }
}

// Each prefix is tried once, in a fixed order, on what the earlier steps left. "imap: smtp: odd"
// loses both and becomes "odd", so "imap: " comes before "smtp: "; likewise "tls: imap: x" shows
// "tls: " before "imap: ". The leading "invalid argument: " goes too, while "database error: " and
// "auth: " stay. A text that is nothing but a prefix becomes empty, so callers can receive an
// empty string.
TEST(HumanCause, RemovesTheTechnicalPrefixesInOrder) {
  struct Case {
    CoreError error;
    std::string text;
  } cases[] = {
      {CoreError::invalid_argument("io: connection reset"), "connection reset"},
      // "tls: " is tested before "smtp: ", so it stays after "smtp: ".
      {CoreError::invalid_argument("smtp: tls: certificate verify failed"),
       "tls: certificate verify failed"},
      {CoreError::invalid_argument("imap: smtp: odd"), "odd"},
      {CoreError::invalid_argument("tls: imap: x"), "x"},
      {CoreError::invalid_argument("auth: login failed: NO"), "auth: login failed: NO"},
      {CoreError::database("locked"), "database error: locked"},
      {CoreError::invalid_argument("io: "), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(human_cause(c.error), c.text) << c.error.what();
}

}  // namespace
}  // namespace ostrakon::accounts
