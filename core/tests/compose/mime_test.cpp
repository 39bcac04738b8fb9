/*
 * Checks build_mime in two independent ways: against the exact bytes it must write, and against
 * what GMime reads back from them. A draft goes through build_mime; named_boundaries makes the
 * output comparable with a fixed text, while parse_back fills a Parsed whose address strings, ids
 * and leaf lists have the same shape as those the tests derive from the draft. The drafts start
 * from base() and change just the fields a case is about. The later tests drop the exact text and
 * look at folding, attachment bytes, injected line breaks and message ids.
 */
#include "compose/mime.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ostrakon::compose {
namespace {

// What GMime reads back from our bytes: the oracle for every draft.
struct Parsed {
  std::vector<std::pair<std::string, std::string>> headers;  // top-level, in order
  std::string from, to, cc;                                  // "name|address;" per entry
  std::string subject, message_id, in_reply_to;
  std::vector<std::string> references;
  std::string structure;               // "multipart/mixed[text/plain,application/pdf]"
  std::vector<std::string> contents;   // decoded leaf contents in order
  std::vector<std::string> filenames;  // per leaf, empty when none
};

std::string addresses(InternetAddressList* list) {
  std::string out;
  if (!list) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    const char* name = internet_address_get_name(a);
    out += name ? name : "";
    out += "|";
    if (INTERNET_ADDRESS_IS_MAILBOX(a))
      out += internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    out += ";";
  }
  return out;
}

// Goes depth first and adds to contents and filenames together, once per leaf, so the two lists
// stay in step; a multipart adds only to structure. The html and pdf draft gives
// multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf] and three leaves.
void walk(GMimeObject* obj, Parsed& p) {
  char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(obj));
  p.structure += type;
  g_free(type);
  if (GMIME_IS_MULTIPART(obj)) {
    p.structure += "[";
    auto* mp = GMIME_MULTIPART(obj);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
      if (i) p.structure += ",";
      walk(g_mime_multipart_get_part(mp, i), p);
    }
    p.structure += "]";
    return;
  }
  auto* part = GMIME_PART(obj);
  GMimeStream* mem = g_mime_stream_mem_new();
  // Writing the wrapper to a stream undoes the transfer encoding, so contents holds decoded bytes.
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), mem);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  // The array belongs to the stream, so it is copied before the unref. The length is passed along
  // because attachments may hold NUL bytes.
  p.contents.emplace_back(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(mem);
  const char* fn = g_mime_part_get_filename(part);
  p.filenames.emplace_back(fn ? fn : "");
}

Parsed parse_back(const std::string& raw) {
  // GMime has to be initialised before use; the static runs g_mime_init once, on the first call.
  static bool inited = (g_mime_init(), true);
  (void)inited;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  Parsed p;
  EXPECT_NE(msg, nullptr);
  if (!msg) return p;
  GMimeHeaderList* hl = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  for (int i = 0; i < g_mime_header_list_get_count(hl); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(hl, i);
    p.headers.emplace_back(g_mime_header_get_name(h), g_mime_header_get_raw_value(h));
  }
  p.from = addresses(g_mime_message_get_from(msg));
  p.to = addresses(g_mime_message_get_to(msg));
  p.cc = addresses(g_mime_message_get_cc(msg));
  if (const char* s = g_mime_message_get_subject(msg)) p.subject = s;
  if (const char* s = g_mime_message_get_message_id(msg)) p.message_id = s;
  // GMime's reference parser drops the angle brackets, so the id compares with strip_id_brackets
  // of the draft's.
  if (const char* s = g_mime_object_get_header(GMIME_OBJECT(msg), "In-Reply-To")) {
    GMimeReferences* r = g_mime_references_parse(nullptr, s);
    if (r && g_mime_references_length(r) > 0)
      p.in_reply_to = g_mime_references_get_message_id(r, 0);
    if (r) g_mime_references_free(r);
  }
  if (const char* s = g_mime_object_get_header(GMIME_OBJECT(msg), "References")) {
    GMimeReferences* r = g_mime_references_parse(nullptr, s);
    for (int i = 0; r && i < g_mime_references_length(r); ++i)
      p.references.emplace_back(g_mime_references_get_message_id(r, i));
    if (r) g_mime_references_free(r);
  }
  walk(g_mime_message_get_mime_part(msg), p);
  g_object_unref(msg);
  g_object_unref(parser);
  g_object_unref(stream);
  return p;
}

// Boundaries are fresh per message; name them in order of appearance.
std::string named_boundaries(std::string raw) {
  std::regex re("boundary=\"([^\"]+)\"");
  std::vector<std::string> found;
  // The boundaries are collected before anything is replaced: the iterator points into raw, and
  // replacing text would invalidate it. The outer multipart's header comes first, so it gets B1
  // and a nested one B2.
  for (std::sregex_iterator it(raw.begin(), raw.end(), re), end; it != end; ++it)
    found.push_back((*it)[1]);
  for (size_t i = 0; i < found.size(); ++i) {
    std::string name = "B" + std::to_string(i + 1);
    // Replaces the header value and the delimiter lines alike. The search restarts at the front,
    // so it relies on the new name not containing the boundary; otherwise it would never end.
    for (size_t pos; (pos = raw.find(found[i])) != std::string::npos;)
      raw.replace(pos, found[i].size(), name);
  }
  return raw;
}

std::string list_text(const std::vector<ComposeAddress>& list) {
  std::string out;
  for (const auto& a : list) out += a.name.value_or("") + "|" + a.address + ";";
  return out;
}

// A text part as a reader sees it: line ends are CR LF on the wire.
std::string crlf(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A line feed that already follows a CR is left alone: "a\nb\r\n" becomes "a\r\nb\r\n". The i
    // == 0 test keeps s[i - 1] in range.
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

// Id and date are fixed so that the expected bytes can be written out; 1781556636 is Mon, 15 Jun
// 2026 20:50:36 +0000.
ComposeDraft base() {
  ComposeDraft d;
  d.from = {"anna@example.org", "Anna"};
  d.to = {{"bob@example.com", std::nullopt}};
  d.subject = "Lunch";
  d.text_body = "See you at noon.\n";
  d.message_id = "<01J0000000000000000000000@example.org>";
  d.date = 1781556636;
  return d;
}

struct Case {
  const char* name;
  ComposeDraft draft;
  const char* expected;  // exact bytes with boundaries named B1, B2
  const char* structure;
  // What each attachment decodes to, where it is not its own bytes (a text
  // file written as 7bit travels with CR LF line ends).
  std::vector<std::string> decoded = {};
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"plain", base(),
                 "From: \"Anna\" <anna@example.org>\r\n"
                 "To: <bob@example.com>\r\n"
                 "Subject: Lunch\r\n"
                 "Message-ID: <01J0000000000000000000000@example.org>\r\n"
                 "Date: Mon, 15 Jun 2026 20:50:36 +0000\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n"
                 "\r\n"
                 "See you at noon.\r\n",
                 "text/plain"});

  ComposeDraft reply = base();
  reply.subject = "Re: Lunch";
  reply.cc = {{"carol@example.net", "Carol \"C\" Smith"}, {"dan@example.net", std::nullopt}};
  reply.in_reply_to = "<<m2@example.com>>";
  reply.references = {"<m1@example.com>", " <m2@example.com> "};
  reply.date = 1700000000;
  out.push_back({"reply", reply,
                 "From: \"Anna\" <anna@example.org>\r\n"
                 "To: <bob@example.com>\r\n"
                 "Subject: Re: Lunch\r\n"
                 "Message-ID: <01J0000000000000000000000@example.org>\r\n"
                 "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                 "Cc: \"Carol \\\"C\\\" Smith\" <carol@example.net>, <dan@example.net>\r\n"
                 "In-Reply-To: <m2@example.com>\r\n"
                 "References: <m1@example.com> <m2@example.com>\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n"
                 "\r\n"
                 "See you at noon.\r\n",
                 "text/plain"});

  ComposeDraft pdf = base();
  pdf.html_body = "<p>See you at noon.</p>";
  // The length is given because the data holds a NUL. 12 counts the 11 written bytes and the
  // literal's closing NUL, and 12 bytes make the 16 base64 characters JVBERi0xLjQKAP8A with no
  // padding.
  pdf.attachments = {{"menu.pdf", "application/pdf", std::string("%PDF-1.4\n\0\xff", 12)}};
  out.push_back({"html and pdf", pdf,
                 "From: \"Anna\" <anna@example.org>\r\n"
                 "To: <bob@example.com>\r\n"
                 "Subject: Lunch\r\n"
                 "Message-ID: <01J0000000000000000000000@example.org>\r\n"
                 "Date: Mon, 15 Jun 2026 20:50:36 +0000\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"B1\"\r\n"
                 "\r\n"
                 "--B1\r\n"
                 "Content-Type: multipart/alternative; boundary=\"B2\"\r\n"
                 "\r\n"
                 "--B2\r\n"
                 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n"
                 "\r\n"
                 "See you at noon.\r\n"
                 "\r\n--B2\r\n"
                 "Content-Type: text/html; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n"
                 "\r\n"
                 "<p>See you at noon.</p>"
                 "\r\n--B2--\r\n"
                 "\r\n--B1\r\n"
                 "Content-Type: application/pdf\r\n"
                 "Content-Disposition: attachment; filename=\"menu.pdf\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n"
                 "\r\n"
                 "JVBERi0xLjQKAP8A\r\n"
                 "\r\n--B1--\r\n",
                 "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]"});

  ComposeDraft saved = base();
  saved.to.clear();
  saved.subject.clear();
  saved.text_body.clear();
  // An empty html body is still a body: the draft gets a multipart/alternative with an empty html
  // part, whereas an unset html_body gives a single text/plain, as in the first case.
  saved.html_body = "";
  out.push_back({"saved draft without recipients", saved,
                 "From: \"Anna\" <anna@example.org>\r\n"
                 "To:\r\n"
                 "Subject:\r\n"
                 "Message-ID: <01J0000000000000000000000@example.org>\r\n"
                 "Date: Mon, 15 Jun 2026 20:50:36 +0000\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=\"B1\"\r\n"
                 "\r\n"
                 "--B1\r\n"
                 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n"
                 "\r\n"
                 "\r\n--B1\r\n"
                 "Content-Type: text/html; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n"
                 "\r\n"
                 "\r\n--B1--\r\n",
                 "multipart/alternative[text/plain,text/html]"});

  ComposeDraft cyr = base();
  cyr.from = {"anna@example.org", "Анна Каренина"};
  cyr.to = {{"bob@example.com", "Боб"}, {"eve@example.com", "Eve"}};
  // Too long for one encoded word, so it is split into three on folded lines. A decoder drops the
  // white space between neighbouring encoded words, so the spaces of the text have to sit inside
  // them.
  cyr.subject = "Отчёт за квартал: итоги продаж и планы на следующий год";
  // This mostly non-ASCII text goes out as base64. The line ends become CR LF before encoding,
  // which is why the test compares the decoded body with crlf(text_body).
  cyr.text_body = "Добрый день!\nОтчёт во вложении.\n";
  // The two files part ways here: the first is base64 and keeps its LF, the second is 7bit and
  // comes back with CR LF, hence the decoded list of this case.
  cyr.attachments = {{"отчёт.txt", "text/plain", "итог: 42\n"},
                     {"q3 \"final\".csv", "text/csv", "a;b\n1;2\n"}};
  out.push_back(
      {"cyrillic names and subject",
       cyr,
       "From: \"=?utf-8?B?0JDQvdC90LAg0JrQsNGA0LXQvdC40L3QsA==?=\" <anna@example.org>\r\n"
       "To: \"=?utf-8?B?0JHQvtCx?=\" <bob@example.com>, \"Eve\" <eve@example.com>\r\n"
       "Subject: =?utf-8?B?0J7RgtGH0ZHRgiDQt9CwINC60LLQsNGA0YLQsNC7OiDQuNGC0L7Qs9C4INC/?=\r\n"
       "\t=?utf-8?B?0YDQvtC00LDQtiDQuCDQv9C70LDQvdGLINC90LAg0YHQu9C10LTRg9GO?=\r\n"
       "\t=?utf-8?B?0YnQuNC5INCz0L7QtA==?=\r\n"
       "Message-ID: <01J0000000000000000000000@example.org>\r\n"
       "Date: Mon, 15 Jun 2026 20:50:36 +0000\r\n"
       "MIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"B1\"\r\n"
       "\r\n"
       "--B1\r\n"
       "Content-Type: text/plain; charset=\"utf-8\"\r\n"
       "Content-Transfer-Encoding: base64\r\n"
       "\r\n"
       "0JTQvtCx0YDRi9C5INC00LXQvdGMIQ0K0J7RgtGH0ZHRgiDQstC+INCy0LvQvtC20LXQvdC40Lgu\r\n"
       "DQo=\r\n"
       "\r\n--B1\r\n"
       "Content-Type: text/plain\r\n"
       "Content-Disposition: attachment; filename=\"=?utf-8?B?0L7RgtGH0ZHRgi50eHQ=?=\"\r\n"
       "Content-Transfer-Encoding: base64\r\n"
       "\r\n"
       "0LjRgtC+0LM6IDQyCg==\r\n"
       "\r\n--B1\r\n"
       "Content-Type: text/csv\r\n"
       "Content-Disposition: attachment; filename=\"q3 \\\"final\\\".csv\"\r\n"
       "Content-Transfer-Encoding: 7bit\r\n"
       "\r\n"
       "a;b\r\n1;2\r\n"
       "\r\n--B1--\r\n",
       "multipart/mixed[text/plain,text/plain,text/csv]",
       {"итог: 42\n", "a;b\r\n1;2\r\n"}});

  ComposeDraft qp = base();
  qp.subject = "Caf\xc3\xa9 au lait";
  // A few accents in ASCII text give quoted-printable. The blank before the line feed becomes =20,
  // since blanks at a line end may be lost on the way, and the equals sign becomes =3D because it
  // starts an escape.
  qp.text_body = "Un caf\xc3\xa9 cr\xc3\xa8me, s'il vous pla\xc3\xaet. \nMerci = thanks\n";
  out.push_back({"quoted-printable body", qp,
                 "From: \"Anna\" <anna@example.org>\r\n"
                 "To: <bob@example.com>\r\n"
                 "Subject: =?utf-8?Q?Caf=C3=A9_au_lait?=\r\n"
                 "Message-ID: <01J0000000000000000000000@example.org>\r\n"
                 "Date: Mon, 15 Jun 2026 20:50:36 +0000\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n"
                 "\r\n"
                 "Un caf=C3=A9 cr=C3=A8me, s'il vous pla=C3=AEt.=20\r\n"
                 "Merci =3D thanks\r\n",
                 "text/plain"});
  return out;
}

TEST(BuildMime, DraftsGiveExactBytesThatParseBackToTheDraft) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const ComposeDraft& d = c.draft;
    std::string raw = build_mime(d);
    // Catches changes a parser would forgive, such as another header order or encoding; the parse
    // below catches bytes that match the table but don't mean what the draft says.
    EXPECT_EQ(named_boundaries(raw), c.expected);

    Parsed p = parse_back(raw);
    EXPECT_EQ(p.from, list_text({d.from}));
    EXPECT_EQ(p.to, list_text(d.to));
    EXPECT_EQ(p.cc, list_text(d.cc));
    EXPECT_EQ(p.subject, d.subject);
    EXPECT_EQ(p.message_id, strip_id_brackets(d.message_id));
    EXPECT_EQ(p.in_reply_to, d.in_reply_to ? strip_id_brackets(*d.in_reply_to) : "");
    std::vector<std::string> refs;
    for (const auto& r : d.references) refs.push_back(strip_id_brackets(r));
    EXPECT_EQ(p.references, refs);
    EXPECT_EQ(p.structure, c.structure);

    // The leaves in the order walk meets them: text, html if set, then attachments. Body parts
    // have no filename, so they get empty names to keep the lists parallel.
    std::vector<std::string> contents{crlf(d.text_body)}, names{""};
    if (d.html_body) contents.push_back(crlf(*d.html_body)), names.push_back("");
    for (size_t i = 0; i < d.attachments.size(); ++i) {
      const auto& a = d.attachments[i];
      contents.push_back(i < c.decoded.size() ? c.decoded[i] : a.bytes);
      names.push_back(a.filename);
    }
    EXPECT_EQ(p.contents, contents);
    EXPECT_EQ(p.filenames, names);
  }
}

TEST(BuildMime, LongValuesFoldAndStayExact) {
  ComposeDraft d = base();
  for (int i = 0; i < 6; ++i)
    d.to.push_back({"recipient" + std::to_string(i) + "@example.com",
                    "Recipient Number " + std::to_string(i)});
  // The double blank must survive: a fold that swallowed or added one would change the subject
  // GMime reads.
  d.subject =
      "A rather long plain subject line that will certainly need folding  twice, "
      "because it goes on and on well past the usual limit of a header line";
  d.from.name =
      std::string(40, 'x') + " Длинное имя отправителя, которое не помещается в одно слово";
  d.references = {};
  for (int i = 0; i < 8; ++i)
    d.references.push_back("<ref" + std::to_string(i) + "@lists.example.com>");
  d.attachments = {{std::string(30, 'z') + " очень длинное имя вложения с кириллицей.txt",
                    "text/plain", std::string(200, 'l') + "\n"}};
  std::string raw = build_mime(d);

  // Up to and including the CR LF of the last header, so the loop below, which looks for line
  // ends, sees that line too.
  std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
  for (size_t pos = 0, next; (next = head.find("\r\n", pos)) != std::string::npos; pos = next + 2) {
    std::string line = head.substr(pos, next - pos);
    // Folding keeps every line within the usual limit unless it holds a
    // single item (an encoded word of 75 characters after the name).
    std::string rest = line[0] == '\t' ? line.substr(1) : line.substr(line.find(": ") + 2);
    // A blank in rest means the line holds at least two items and could have been broken there, so
    // the limit of 78 applies; a single long item is let through. rest leaves out the header name,
    // because the blank after its colon would otherwise count.
    if (rest.find(' ') != std::string::npos) {
      EXPECT_LE(line.size(), 78u) << line;
    }
  }
  EXPECT_NE(head.find("\r\n\t"), std::string::npos);

  Parsed p = parse_back(raw);
  EXPECT_EQ(p.to, list_text(d.to));
  EXPECT_EQ(p.from, list_text({d.from}));
  EXPECT_EQ(p.subject, d.subject);
  EXPECT_EQ(p.references.size(), 8u);
  ASSERT_EQ(p.filenames.size(), 2u);
  EXPECT_EQ(p.filenames[1], d.attachments[0].filename);
  ASSERT_EQ(p.contents.size(), 2u);
  EXPECT_EQ(p.contents[1], d.attachments[0].bytes);  // a 200-character line is not 7bit
}

// Files that are not written as 7bit reach the recipient as the person's
// own bytes, whatever their line ends.
TEST(BuildMime, TextFilesDecodeToTheirOwnBytes) {
  // What the encodings follow in these files: mostly non-ASCII text gets base64; a 100-letter
  // line, a blank at a line end, or a few accents with a lone CR get quoted-printable. In both
  // forms an LF has to stay an LF and a lone CR a lone CR.
  struct File {
    const char* name;
    std::string bytes;
    const char* encoding;
  } files[] = {
      {"Заметки.txt", "Список:\nхлеб\nсыр\nчай!\n", "base64"},
      {"crlf.txt", "Строка раз\r\nстрока два\r\n", "base64"},
      {"long-lf.txt", std::string(100, 'l') + "\nshort\n", "quoted-printable"},
      {"lone-cr.txt", "caf\xc3\xa9 au lait\rsans sucre\r\nmerci \n", "quoted-printable"},
      {"trailing-blank.txt", "line \nnext\n", "quoted-printable"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    ComposeDraft d = base();
    d.attachments = {{f.name, "text/plain", f.bytes}};
    std::string raw = build_mime(d);
    // The search for the encoding starts at the attachment's disposition header, so the message
    // text's own Content-Transfer-Encoding can't satisfy it.
    size_t part = raw.find("Content-Disposition: attachment");
    ASSERT_NE(part, std::string::npos);
    EXPECT_NE(raw.find(std::string("Content-Transfer-Encoding: ") + f.encoding, part),
              std::string::npos);
    Parsed p = parse_back(raw);
    ASSERT_EQ(p.contents.size(), 2u);
    EXPECT_EQ(p.contents[1], f.bytes);
    EXPECT_EQ(p.contents[0], "See you at noon.\r\n");  // the message text stays line-oriented
  }
}

TEST(BuildMime, HeaderInjectionStaysOnOneLine) {
  ComposeDraft d = base();
  d.subject = "Hi\r\nBcc: victim@example.com";
  d.from.name = "Anna\r\nX-Injected: 1";
  d.to = {{"bob@example.com\r\nX-Injected: 2", "Bob\nX-Injected: 3"}};
  d.cc = {{"c@example.com", "Привет\r\nX-Injected: 4"}};
  d.message_id = "<id@example.org>\r\nX-Injected: 5";
  d.in_reply_to = "<r@example.org>\nX-Injected: 6";
  // A blank line ends a header block, so this one, if let through, would push the headers after it
  // into the body.
  d.references = {"<q@example.org>\r\n\r\nbody"};
  d.attachments = {{"a.txt\r\nX-Injected: 7", "text/plain\r\nX-Injected: 8", "x"},
                   {"файл\r\nX-Injected: 9", "application/octet-stream", "y"}};
  std::string raw = build_mime(d);
  EXPECT_EQ(raw.find("\r\nX-Injected"), std::string::npos);
  EXPECT_EQ(raw.find("\nX-Injected"), std::string::npos);
  EXPECT_EQ(raw.find("\r\nBcc"), std::string::npos);

  Parsed p = parse_back(raw);
  std::set<std::string> names;
  for (const auto& [name, value] : p.headers) names.insert(name);
  // The full set of top-level names: one stray header more fails it, even one the searches above
  // don't look for.
  EXPECT_EQ(names, (std::set<std::string>{"From", "To", "Subject", "Message-ID", "Date", "Cc",
                                          "In-Reply-To", "References", "MIME-Version"}));
  // The line break is removed, not turned into a blank, so "Hi" and "Bcc:" run together as plain
  // subject text.
  EXPECT_EQ(p.subject, "HiBcc: victim@example.com");
  EXPECT_EQ(p.contents, (std::vector<std::string>{"See you at noon.\r\n", "x", "y"}));
  // A name that needs encoding loses its line break as well; decoding must not bring it back.
  EXPECT_EQ(p.filenames[2], "файлX-Injected: 9");
}

TEST(MessageIds, StripAndGenerate) {
  // Outer blanks and brackets go, doubled or unpaired brackets included; what is inside stays, so
  // "< a@b >" keeps its blanks. Unicode blanks count too, such as the no-break space C2 A0. The
  // literal after E3 80 80 is split because the a that follows would be read as part of the hex
  // escape.
  struct Strip {
    const char* in;
    const char* out;
  } strips[] = {
      {"<a@b>", "a@b"},
      {"a@b", "a@b"},
      {"<<a@b>>", "a@b"},
      {"  <a@b>\t", "a@b"},
      {"< a@b >", " a@b "},
      {"", ""},
      {"<>", ""},
      {"<a@b", "a@b"},
      {"\xC2\xA0<a@b>\xE2\x80\x83", "a@b"},
      {"\xE3\x80\x80"
       "a@b\xE2\x80\xA8",
       "a@b"},
  };
  for (const auto& s : strips) EXPECT_EQ(strip_id_brackets(s.in), s.out) << s.in;

  struct Gen {
    const char* from;
    const char* domain;
  } gens[] = {{"anna@example.org", "example.org"},
              {"a@b@c.example", "c.example"},
              {"nobody", "localhost"},
              {"trailing@", ""},
              {"x@ spaced ", " spaced "}};
  std::set<std::string> seen;
  for (const auto& g : gens) {
    std::string id = generate_message_id(g.from);
    std::smatch m;
    // The left part is 26 digits and capitals without I, L, O and U. The matches point into id, so
    // id has to outlive m.
    ASSERT_TRUE(std::regex_match(id, m, std::regex("<([0-9A-HJKMNP-TV-Z]{26})@(.*)>"))) << id;
    EXPECT_EQ(m[2].str(), g.domain);
    // insert reports false for a repeat, so no two of the ids made here may share their left part.
    EXPECT_TRUE(seen.insert(m[1].str()).second);
  }
}

}  // namespace
}  // namespace ostrakon::compose
