// The pinned session's pure pieces: reply reading, the DATA payload, the
// envelope address check, the EHLO name and the AUTH choice.
#include <gtest/gtest.h>

#include <deque>

#include "smtp/pinned.h"

namespace ostrakon::smtp::pinned {
namespace {

// Stands in for the connection: it hands out prepared lines with their line ends intact, and an
// empty list reads as a stream closed by the server.
class ListLines : public LineSource {
 public:
  explicit ListLines(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> next_line() override {
    if (lines_.empty()) return std::nullopt;
    // The text is moved out before the pop, which destroys the front element.
    std::string l = std::move(lines_.front());
    lines_.pop_front();
    return l;
  }
  // Lets a test see how much of the input a reader left untouched.
  size_t left() const { return lines_.size(); }

 private:
  std::deque<std::string> lines_;
};

// Turns the outcome into one string so that tables can compare it. Only CoreError is caught;
// another exception escapes and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CoreError& e) {
    return e.display();
  }
  return "no error";
}

TEST(ReadReply, Table) {
  // These two sit on either side of the limit. The first has 128 lines that all announce more, and
  // is refused. The second has 127 of them and then a closing line, 128 in total, and is accepted,
  // so the limit includes the last line.
  std::deque<std::string> long_reply(kMaxReplyLines, "250-more");
  std::deque<std::string> longest(kMaxReplyLines - 1, "250-more");
  longest.push_back("250 end");
  struct Case {
    const char* name;
    std::deque<std::string> lines;
    uint16_t code;
    const char* text;  // or the error when code is 0
  };
  // Only a hyphen after the code continues a reply. With "250xyz" the fourth byte is dropped like
  // any separator, the text is "yz", and the following line is not read.
  const Case cases[] = {
      {"one line", {"220 mail.example ESMTP\r\n"}, 220, "mail.example ESMTP"},
      {"two lines joined by LF", {"250-a\r\n", "250 b\r\n"}, 250, "a\nb"},
      {"bare LF and no line end", {"250-a\n", "250 b"}, 250, "a\nb"},
      {"three digits only", {"250\r\n"}, 250, ""},
      {"code and a space only", {"354 \r\n"}, 354, ""},
      {"empty first text is not joined", {"250-\r\n", "250 b\r\n"}, 250, "b"},
      {"other fourth byte ends the reply", {"250xyz\r\n", "250 unread\r\n"}, 250, "yz"},
      {"code changes mid-reply",
       {"250-a\r\n", "251 b\r\n"},
       0,
       "invalid argument: smtp: код ответа сменился посреди многострочного ответа: 250 → 251"},
      {"two characters", {"25\r\n"}, 0, "invalid argument: smtp: короткий ответ: \"25\""},
      {"letter in the code",
       {"2x0 ok\r\n"},
       0,
       "invalid argument: smtp: нечисловой код ответа: \"2x0 ok\""},
      {"control bytes are shown escaped",
       {"\x1b[1m ok\r\n"},
       0,
       "invalid argument: smtp: нечисловой код ответа: \"\\u{1b}[1m ok\""},
      {"not UTF-8",
       {"250 caf\xe9\r\n"},
       0,
       "invalid argument: smtp: io: stream did not contain valid UTF-8"},
      {"stream ends before the reply",
       {},
       0,
       "invalid argument: smtp: соединение закрыто сервером до ответа"},
      {"stream ends inside the reply",
       {"250-a\r\n"},
       0,
       "invalid argument: smtp: соединение закрыто сервером до ответа"},
      {"128 continuation lines", long_reply, 0,
       "invalid argument: smtp: ответ длиннее допустимого"},
      {"128 lines ending properly", longest, 250, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListLines src(c.lines);
    // Code 0 marks a case that must fail, with text holding the full error.
    if (c.code == 0) {
      EXPECT_EQ(error_of([&] { read_reply(src); }), c.text);
      continue;
    }
    Reply r = read_reply(src);
    EXPECT_EQ(r.code, c.code);
    // A null text means only the code is compared, which spares writing out the 128 joined lines.
    if (c.text) {
      EXPECT_EQ(r.text, c.text);
    }
  }
}

// A reader that took one line too many would swallow the start of the next reply and put later
// commands out of step. Of three lines two belong to this reply, so one must remain.
TEST(ReadReply, StopsAtTheLastLine) {
  ListLines src({"250-a\r\n", "250 b\r\n", "221 bye\r\n"});
  EXPECT_EQ(read_reply(src).text, "a\nb");
  EXPECT_EQ(src.left(), 1u);
}

TEST(PrepareData, Table) {
  struct Case {
    const char* name;
    std::string raw;
    std::string payload;
  };
  // Each CR LF, lone CR or lone LF counts as one line end and is written as CR LF, so CR CR LF
  // gives two. A dot is doubled at the start of a line as it stands after that, which is why the
  // dot in "a\n.b" counts. A line with a single dot ends the message in SMTP, so an undoubled one
  // would cut the mail short.
  const Case cases[] = {
      {"empty message", "", "\r\n"},
      {"CRLF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"bare LF and bare CR", "a\nb\rc", "a\r\nb\r\nc\r\n"},
      {"CR CR LF is two line ends", "a\r\r\nb\r\n", "a\r\n\r\nb\r\n"},
      {"lone dot line", "a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n"},
      {"dot first of all", ".x\r\n", "..x\r\n"},
      {"dot after bare LF", "a\n.b", "a\r\n..b\r\n"},
      {"dots inside a line stay", "a.b..\r\n", "a.b..\r\n"},
      {"no final line end", "a\r\nlast", "a\r\nlast\r\n"},
      {"ends with a dot line, no line end", "a\r\n.", "a\r\n..\r\n"},
      {"NUL and 8-bit bytes pass", std::string("a\0\xff\r\n", 5), std::string("a\0\xff\r\n", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_data(c.raw), c.payload);
  }
}

TEST(EnvelopeAddress, BothRoadsRefuseTheSameAddresses) {
  struct Case {
    std::string address;
    AddressFault fault;
  };
  // CR or LF would end the command line and let the rest, such as RSET, be read as a new command;
  // an angle bracket would break the enclosing <...>. The control range U+0080 to U+009F is two
  // bytes in UTF-8, so it must be checked by character: C2 9F is refused and C2 A0 passes.
  const Case cases[] = {
      {"bob@example.test", AddressFault::None},
      {"почта@пример.рф", AddressFault::None},
      {"\"a b\"@example.test", AddressFault::None},
      {"", AddressFault::Empty},
      {"a@b\r\nRSET", AddressFault::ForbiddenCharacter},
      {"a@b\n", AddressFault::ForbiddenCharacter},
      {std::string("a\0@b", 4), AddressFault::ForbiddenCharacter},
      {"a\t@b", AddressFault::ForbiddenCharacter},
      {"a\x7f@b", AddressFault::ForbiddenCharacter},
      {"a\xc2\x85@b", AddressFault::ForbiddenCharacter},  // U+0085
      {"a\xc2\x9f@b", AddressFault::ForbiddenCharacter},  // U+009F
      {"a\xc2\xa0@b", AddressFault::None},                // U+00A0 is no control
      {"a@b>", AddressFault::ForbiddenCharacter},
      {"<a@b", AddressFault::ForbiddenCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quoted(c.address));
    EXPECT_EQ(envelope_address_fault(c.address), c.fault);
    // The throwing check and the fault code must agree on every address, or the two sending paths
    // would accept different recipients.
    EXPECT_EQ(error_of([&] { check_envelope_address(c.address); }) == "no error",
              c.fault == AddressFault::None);
  }
  EXPECT_EQ(error_of([] { check_envelope_address(""); }),
            "invalid argument: smtp: пустой адрес в конверте");
  // The address is quoted with its control characters escaped, so the error stays on one line.
  EXPECT_EQ(error_of([] { check_envelope_address("a@b>\r\n\"x\\"); }),
            "invalid argument: smtp: недопустимый символ в адресе конверта: "
            "\"a@b>\\r\\n\\\"x\\\\\"");
}

TEST(HeloName, Table) {
  struct Case {
    const char* login;
    const char* name;
  };
  // The name is what follows the last @, trimmed of white space, Unicode spaces included. With no
  // @, nothing after it, or white space left inside, it falls back to localhost. That last rule
  // also keeps a login with a line break from adding a second command after EHLO.
  const Case cases[] = {
      {"alice@example.test", "example.test"},
      {"a@b@mail.example.test", "mail.example.test"},
      {"alice", "localhost"},
      {"alice@", "localhost"},
      {"alice@  example.test \t", "example.test"},
      {"alice@exa mple.test", "localhost"},
      {"alice@example.test\r\nMAIL FROM:<x>", "localhost"},
      {"alice@\xc2\xa0"
       "example.test\xe3\x80\x80",
       "example.test"},  // NBSP, ideographic space
      {"alice@exa\xc2\xa0mple", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    EXPECT_EQ(helo_name(c.login), c.name);
  }
}

TEST(ChooseAuth, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> caps;
    std::optional<AuthMechanism> mechanism;  // absent: the error
    const char* error;
  };
  // PLAIN wins wherever it is listed, even after LOGIN. Only the first AUTH line is considered, so
  // PLAIN on a second one does not help, and the error repeats just what the first line offered.
  // Without an AUTH line nothing rules PLAIN out, and it is tried.
  const Case cases[] = {
      {"both listed", {"PIPELINING", "AUTH LOGIN PLAIN"}, AuthMechanism::Plain, nullptr},
      {"LOGIN only", {"AUTH CRAM-MD5 LOGIN"}, AuthMechanism::Login, nullptr},
      {"no AUTH line: PLAIN is tried", {"PIPELINING", "8BITMIME"}, AuthMechanism::Plain, nullptr},
      {"only the old AUTH= form", {"AUTH=LOGIN PLAIN"}, AuthMechanism::Plain, nullptr},
      {"first AUTH line counts",
       {"AUTH CRAM-MD5", "AUTH PLAIN"},
       std::nullopt,
       "invalid argument: smtp: сервер не предлагает ни PLAIN, ни LOGIN (объявлено: CRAM-MD5)"},
      {"a word must match whole",
       {"AUTH PLAINX XLOGIN"},
       std::nullopt,
       "invalid argument: smtp: сервер не предлагает ни PLAIN, ни LOGIN (объявлено: PLAINX "
       "XLOGIN)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mechanism) {
      EXPECT_EQ(choose_auth(c.caps), *c.mechanism);
    } else {
      EXPECT_EQ(error_of([&] { choose_auth(c.caps); }), c.error);
    }
  }
}

}  // namespace
}  // namespace ostrakon::smtp::pinned
