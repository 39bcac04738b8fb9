/*
 * Tests the reading of raw mail at three levels. `parse_message` yields the plain and HTML bodies
 * plus numbered, decoded attachments; `parse_envelope` yields addresses, date and ids;
 * `parse_subject` yields the subject alone. Much of the input comes from stored mail files, and
 * the rest is built here to reach extremes: very deep nesting, thousands of parts or recipients,
 * megabyte headers and embedded NUL bytes. A small table at the end covers `in_angles`, which
 * wraps ids in angle brackets.
 */
#include "mime/message.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace ostrakon::mime {
namespace {

// Reads a stored mail from the source tree, so the tests need the sources present when they run.
std::string fixture(const std::string& name) {
  return ostrakon::testing::read_file(ostrakon::testing::source_dir() / "testing/mail" / name);
}

struct Att {
  const char* mime_type;
  std::optional<std::string> filename;
  std::optional<std::string> content_id;
  // Length after transfer decoding; -1 means that the length is not checked.
  int64_t size;
};

struct Fixture {
  const char* file;
  std::optional<std::string> plain;
  std::optional<std::string> html;
  std::vector<Att> attachments;
};

// In the html column: derived from the plain body, checked elsewhere.
const std::string kNone = "\x01";

TEST(ParseMessage, Corpus) {
  const Fixture cases[] = {
      {"plain.eml",
       "Hello <world> & all\r\nsecond line\r\n",
       "<html><body>Hello &lt;world> &amp; all<br/>second line<br/></body></html>",
       {}},
      {"html_only.eml", "Hello & welcome\nLine\ntwo", kNone, {}},
      {"alternative.eml", "Plain body", "<p>HTML body</p>", {}},
      {"alternative_three.eml", "plain", "<b>html</b>", {}},
      {"related_cid.eml",
       "",
       "<p><img src=\"cid:logo@x\"></p>",
       {{"image/png", "logo.png", "logo@x", 32}}},
      {"mixed_two.eml",
       "See attached",
       "<p>See attached</p>",
       {{"application/pdf", "report.pdf", std::nullopt, 64},
        {"image/png", "photo.png", std::nullopt, 32}}},
      {"rfc822.eml",
       "Forwarded below",
       kNone,
       {{"message/rfc822", std::nullopt, std::nullopt, -1}}},
      {"no_content_type.eml", "Just text, no Content-Type.\r\n", kNone, {}},
      {"image_no_subtype.eml",
       "body",
       kNone,
       {{"image/octet-stream", "pic", std::nullopt, 32},
        {"application/octet-stream", "untyped.bin", std::nullopt, 3}}},
      {"rfc2231.eml",
       "body",
       kNone,
       {{"application/octet-stream", "Отчёт за 2024.txt", std::nullopt, 4},
        {"application/octet-stream", "Файл.дат", std::nullopt, 5}}},
      {"name_only.eml",
       "body",
       kNone,
       {{"text/csv", "table.csv", std::nullopt, 3},
        {"application/octet-stream", std::nullopt, std::nullopt, 8},
        {"image/gif", std::nullopt, std::nullopt, 6}}},
      {"inline_text_second.eml", "first", kNone, {{"text/plain", std::nullopt, std::nullopt, 6}}},
      {"raw_cp1251.eml", "Текст письма\r\n", kNone, {}},
      {"raw_koi8.eml", "Текст в KOI8-R\r\n", kNone, {}},
      {"unlabelled_8bit.eml", "Без кодировки\r\n", kNone, {}},
      {"unknown_charset.eml", "Body in an unknown charset\r\n", kNone, {}},
      {"base64_body.eml", "Привет из base64\n", kNone, {}},
      {"qp_html.eml", "café crème", "<p>café crème</p>\r\n", {}},
      {"utf16_bom.eml", "Юникод", kNone, {}},
      {"empty_boundary.eml", "hi", kNone, {}},
      {"broken_boundary.eml",
       "--other\nContent-Type: text/plain\n\nThe declared boundary never matches.\n--other--\n",
       kNone,
       {}},
      {"boundary_hang.eml", "--\n\ntext\n----\n", kNone, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string raw = fixture(c.file);
    const ParsedMessage m = parse_message(raw);
    // "{}" marks a message that was parsed; the fallback for unreadable input leaves this field
    // empty.
    EXPECT_EQ(m.mime_structure_json, "{}");
    EXPECT_EQ(m.text_plain, c.plain);
    if (c.html != kNone) {
      EXPECT_EQ(m.text_html, c.html);
    } else {
      // Derived from the plain body; the conversion has its own tests.
      EXPECT_TRUE(m.text_html.has_value() || !m.text_plain.has_value());
    }
    // Stops the case on a wrong count, because the loop below indexes both lists by the expected
    // one.
    ASSERT_EQ(m.attachments.size(), c.attachments.size());
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
      const ParsedAttachment& a = m.attachments[i];
      const Att& want = c.attachments[i];
      // Attachments are numbered from 1 in the order they are listed, and bodies take no number.
      EXPECT_EQ(a.part_id, std::to_string(i + 1));
      EXPECT_EQ(a.mime_type, want.mime_type);
      EXPECT_EQ(a.filename, want.filename);
      EXPECT_EQ(a.content_id, want.content_id);
      // In this corpus the attachment that has a Content-ID is the one reported as inline.
      EXPECT_EQ(a.is_inline, want.content_id.has_value());
      EXPECT_EQ(a.size, static_cast<int64_t>(a.bytes.size()));
      if (want.size >= 0) {
        EXPECT_EQ(a.size, want.size);
      }
    }
    // The same bytes give the same result: attachments are fetched by number.
    EXPECT_EQ(parse_message(raw), m);
  }
}

TEST(ParseMessage, AttachmentBytesAreDecoded) {
  const ParsedMessage m = parse_message(fixture("mixed_two.eml"));
  ASSERT_EQ(m.attachments.size(), 2u);
  // The 14 characters of the prefix and 50 of filler make the 64 bytes that the corpus table
  // expects for this file.
  EXPECT_EQ(m.attachments[0].bytes, "%PDF-1.4 fake " + std::string(50, 'x'));
  EXPECT_TRUE(m.attachments[1].bytes.starts_with("\x89PNG\r\n"));
  const ParsedMessage fwd = parse_message(fixture("rfc822.eml"));
  ASSERT_EQ(fwd.attachments.size(), 1u);
  // The attached message is kept whole and parses on its own.
  const ParsedMessage inner = parse_message(fwd.attachments[0].bytes);
  EXPECT_EQ(inner.text_plain, "inner text");
  ASSERT_EQ(inner.attachments.size(), 1u);
  EXPECT_EQ(inner.attachments[0].filename, "inner.zip");
}

// Empty input does not throw. It gives an empty plain text, no HTML and an empty structure, where
// a parsed message has "{}".
TEST(ParseMessage, UnreadableInputFallsBackToItsText) {
  const ParsedMessage m = parse_message("");
  EXPECT_EQ(m.text_plain, "");
  EXPECT_FALSE(m.text_html);
  EXPECT_TRUE(m.attachments.empty());
  EXPECT_EQ(m.mime_structure_json, "");
}

TEST(ParseMessage, DeepMultipartNesting) {
  std::string deep = "Subject: deep\r\n";
  // Every level opens its boundary and goes straight on to the next level's header, and none is
  // closed. A parser that recursed once per level could run out of stack at 20,000.
  for (int i = 0; i < 20000; ++i) {
    deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  }
  // The "{}" shows that the message was still parsed and did not drop to the plain-text fallback.
  EXPECT_EQ(parse_message(deep).mime_structure_json, "{}");
}

TEST(ParseMessage, ManyParts) {
  std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  // The closing `--b--` is left out, so the last part ends with the input and must still be
  // counted.
  for (int i = 0; i < 10000; ++i) many += "--b\r\nContent-Type: application/x-a\r\n\r\nx\r\n";
  const ParsedMessage m = parse_message(many);
  ASSERT_EQ(m.attachments.size(), 10000u);
  EXPECT_EQ(m.attachments.back().part_id, "10000");
}

// 50,000 unclosed elements nest just as deep, and deriving the plain text has to get through them.
TEST(ParseMessage, DeepHtmlBody) {
  std::string deep_html = "Content-Type: text/html\r\n\r\n";
  for (int i = 0; i < 50000; ++i) deep_html += "<div>";
  EXPECT_TRUE(parse_message(deep_html).text_plain.has_value());
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ParseSubject, LongFieldsKeepEveryCharacter) {
  struct Case {
    const char* name;
    std::string field;  // as written after "Subject: "
    std::string subject;
  };
  // About a megabyte of words, folded as a mailer would fold them.
  std::string words, folded;
  // Both strings hold the same words, but in `folded` every thousandth word starts a new line
  // after CRLF and a space. Unfolding removes the CRLF and keeps the space, so the result must
  // equal `words`.
  for (int i = 0; words.size() < (1u << 20); ++i) {
    const std::string word = "word" + std::to_string(i);
    if (!words.empty()) {
      words += ' ';
      folded += i % 1000 == 0 ? "\r\n " : " ";
    }
    words += word;
    folded += word;
  }
  // The phrase takes 22 bytes in UTF-8, so 81920 / 22 gives 3723 copies, or 81906 bytes. The
  // expected subject lacks the last byte because the trailing space is trimmed.
  const std::string cyrillic = repeat("Привет, мир! ", 80 * 1024 / 22);
  const Case cases[] = {
      {"megabyte, folded", folded, words},
      {"80 KB of raw UTF-8", cyrillic, cyrillic.substr(0, cyrillic.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto subject =
        parse_subject("From: a@example.org\r\nSubject: " + c.field + "\r\n\r\nbody\r\n");
    ASSERT_TRUE(subject);
    // The sizes are compared first, and the contents inside `EXPECT_TRUE`, so that a failure does
    // not print a megabyte of text.
    EXPECT_EQ(subject->size(), c.subject.size());
    EXPECT_TRUE(*subject == c.subject);
  }
}

TEST(ParseEnvelope, LongRecipientListKeepsEveryAddress) {
  std::string to;
  std::vector<Address> want;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    // Folding after each comma keeps the lines short while the field as a whole grows to 3000
    // addresses.
    if (i > 0) to += ",\r\n ";
    to += "Person " + n + " <person" + n + "@example.org>";
    want.push_back({"Person " + n, "person" + n + "@example.org"});
  }
  const ParsedEnvelope e =
      parse_envelope("From: a@example.org\r\nTo: " + to + "\r\nSubject: x\r\n\r\nbody");
  EXPECT_EQ(e.to.size(), want.size());
  EXPECT_TRUE(e.to == want);
  EXPECT_EQ(e.subject, "x");
}

TEST(ParseMessage, BodyLinesThatLookLikeHeadersAreKept) {
  // A CSS custom property starts a line with "--", and a long line follows.
  const std::string html =
      "<html><head><style>\r\n:root {\r\n--brand: red;\r\n}\r\n"
      "</style></head><body><p>" +
      std::string(70000, 'x') + "</p>\r\n<p>end</p></body></html>\r\n";
  const std::string single = "Content-Type: text/html; charset=utf-8\r\n\r\n" + html;
  // The boundary is "b", so the style line `--brand: red;` begins with the same characters as the
  // delimiter `--b`. It must stay in the body and not end the part.
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
      html + "--b--\r\n";
  // Without a multipart around it, the body keeps its final line break.
  EXPECT_TRUE(parse_message(single).text_html == html);
  // The line break before a boundary belongs to the boundary.
  EXPECT_TRUE(parse_message(alternative).text_html == html.substr(0, html.size() - 2));
}

TEST(ParseMessage, TypeAndParametersComeFromOneField) {
  struct Case {
    const char* name;
    const char* headers;  // of the attachment part
    const char* mime_type;
    std::optional<std::string> filename;
  };
  // The first Content-Type field supplies both type and name: when it has no name, the one in a
  // second field is not borrowed. A bare `image` becomes `image/octet-stream`, and a filename in
  // Content-Disposition goes before `name`.
  const Case cases[] = {
      {"type without subtype", "Content-Type: image; name=\"pic2\"\r\n", "image/octet-stream",
       "pic2"},
      {"encoded name without subtype",
       "Content-Type: image; name*=utf-8''%D0%A4%D0%BE%D1%82%D0%BE.png\r\n", "image/octet-stream",
       "Фото.png"},
      {"two type fields",
       "Content-Type: application/pdf; name=\"first.pdf\"\r\n"
       "Content-Type: image/png; name=\"second.png\"\r\n",
       "application/pdf", "first.pdf"},
      {"second field without a name",
       "Content-Type: application/pdf\r\nContent-Type: image/png; name=\"second.png\"\r\n",
       "application/pdf", std::nullopt},
      {"disposition first",
       "Content-Type: image; name=\"pic2\"\r\n"
       "Content-Disposition: attachment; filename=\"photo.jpg\"\r\n",
       "image/octet-stream", "photo.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The headers under test go into the second part. Each set ends with its own CRLF, so the
    // "\r\n" that follows makes the blank line before the data.
    const std::string raw = std::string(
                                "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                                "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\n") +
                            c.headers + "\r\ndata\r\n--b--\r\n";
    const ParsedMessage m = parse_message(raw);
    EXPECT_EQ(m.text_plain, "body");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].mime_type, c.mime_type);
    EXPECT_EQ(m.attachments[0].filename, c.filename);
  }
}

TEST(ParseEnvelope, NulInAHeaderKeepsTheRest) {
  using namespace std::string_literals;
  // The `s` suffix builds a `std::string` with its full length; read as a C string, the text would
  // stop at the first NUL.
  const std::string raw =
      "From: Anna\0Petrova <anna@example.org>\r\n"
      "To: One\0 <one@example.org>, two@example.org\r\n"
      "Subject: before\0after\r\n"
      "Message-ID: <id\0tail@example.org>\r\n\r\nbody"s;
  const ParsedEnvelope e = parse_envelope(raw);
  // A NUL becomes U+FFFD and what follows it is kept, so the field is not cut short at that point.
  EXPECT_EQ(e.subject, "before\uFFFDafter");
  EXPECT_EQ(e.from, (std::vector<Address>{{"Anna\uFFFDPetrova", "anna@example.org"}}));
  EXPECT_EQ(e.to, (std::vector<Address>{{"One\uFFFD", "one@example.org"},
                                        {std::nullopt, "two@example.org"}}));
  EXPECT_EQ(e.message_id, "<id\uFFFDtail@example.org>");
  EXPECT_EQ(parse_subject(raw), "before\uFFFDafter");
}

TEST(ParseSubject, DecodedOrAbsent) {
  EXPECT_EQ(parse_subject(fixture("encoded_subject.eml")), "Привет мир");
  EXPECT_EQ(parse_subject(fixture("raw_cp1251.eml")), "Привет, как дела?");
  // An encoded word whose charset is unknown is returned as written.
  EXPECT_EQ(parse_subject(fixture("unknown_charset.eml")), "=?x-klingon?Q?Qapla=27?=");
  // Just the CRLF of a fold is removed; both spaces after it stay.
  EXPECT_EQ(parse_subject("Subject: folded\r\n  line\r\n\r\nx"), "folded  line");
  // A missing field is reported as absent, which differs from an empty subject.
  EXPECT_EQ(parse_subject("To: a@b\r\n\r\nno subject"), std::nullopt);
  EXPECT_EQ(parse_subject(""), std::nullopt);
}

TEST(ParseEnvelope, Fields) {
  const ParsedEnvelope e = parse_envelope(fixture("encoded_subject.eml"));
  EXPECT_EQ(e.date, 1704439230000);
  EXPECT_EQ(e.from, (std::vector<Address>{{"Anna", "anna@example.org"}}));
  EXPECT_EQ(e.to, (std::vector<Address>{{std::nullopt, "bob@example.net"}}));
  // Group members are listed, the group's name is not.
  EXPECT_EQ(e.cc,
            (std::vector<Address>{
                {std::nullopt, "one@x.org"}, {"Two", "two@x.org"}, {std::nullopt, "three@x.org"}}));
  EXPECT_EQ(e.subject, "Привет мир");
  EXPECT_EQ(e.message_id, "<m1@example.org>");
  EXPECT_EQ(e.in_reply_to, "<a@x>");
  // References come back as separate ids in a list, with their angle brackets kept.
  EXPECT_EQ(e.references, (std::vector<std::string>{"<r1@x>", "<r2@x>", "<r3@x>"}));

  const ParsedEnvelope raw = parse_envelope(fixture("raw_cp1251.eml"));
  EXPECT_EQ(raw.from, (std::vector<Address>{{"Иван Петров", "ivan@example.ru"}}));
  EXPECT_FALSE(raw.message_id);
  EXPECT_TRUE(raw.references.empty());

  const ParsedEnvelope none = parse_envelope("");
  EXPECT_EQ(none, ParsedEnvelope{});
}

// The fraction of a second is dropped from the time as written. For 23:59:59.5 on the last day of
// 1969 that leaves one second before the epoch, -1000, where cutting -500 ms towards zero would
// give 0. An offset is subtracted, so 13:20:30 +0300 equals 10:20:30 UTC.
TEST(ParseEnvelope, DatesInWholeSeconds) {
  struct Case {
    const char* date;
    std::optional<int64_t> millis;
  };
  const Case cases[] = {
      {"Fri, 05 Jan 2024 10:20:30.987 +0000", 1704450030000},
      {"Fri, 05 Jan 2024 13:20:30 +0300", 1704450030000},
      {"Wed, 31 Dec 1969 23:59:59.5 +0000", -1000},
      {"not a date", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string raw = std::string("Date: ") + c.date + "\r\nSubject: x\r\n\r\nbody";
    EXPECT_EQ(parse_envelope(raw).date, c.millis) << c.date;
  }
}

// Surrounding whitespace goes first, including Unicode spaces such as the no-break space. An id
// already enclosed on both sides is left alone, but "<x1" lacks the closing bracket and gets a
// full pair, "<<x1>".
TEST(InAngles, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"x1", "<x1>"}, {"  <x1>\t", "<x1>"}, {"", "<>"},
      {"   ", "<>"},  {"<x1", "<<x1>"},     {"\xE2\x80\x83id\xC2\xA0", "<id>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(in_angles(in), out) << in;
}

}  // namespace
}  // namespace ostrakon::mime
