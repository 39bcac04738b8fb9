#include "compose/mime.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include "error/core_error.h"
#include "model/ids.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace ostrakon::compose {
namespace {

// Header lines are folded before they pass this length (RFC 5322's
// recommended limit); a single item longer than that stays on its line.
constexpr size_t kFoldAt = 78;
// RFC 2047: an encoded word is at most 75 characters.
constexpr size_t kMaxEncodedWord = 75;
// Body lines: base64 and quoted-printable lines stay within 76 characters,
// and a text longer than this per line is not sent as 7bit.
constexpr size_t kBodyLine = 76;

constexpr std::string_view kCrlf = "\r\n";
constexpr char kHex[] = "0123456789ABCDEF";

// Joins pieces with one allocation (and without the operator+ chains that
// g++ 12 misreports as overflows in optimised builds).
std::string cat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out += p;
  return out;
}

// Received mail feeds subjects and ids into replies: a CR or LF left in a
// header value would let a sender add headers to the user's own message.
std::string no_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Length of the UTF-8 sequence starting at s[i]; a stray byte counts as one,
// so broken text is still split somewhere and never lost.
size_t char_len(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

bool q_literal(unsigned char c) {
  // The phrase-safe set of RFC 2047 §5(3); it never yields a quote or a
  // backslash, so the word may stand inside a quoted string.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

size_t q_len(unsigned char c) { return (q_literal(c) || c == ' ') ? 1 : 3; }

// RFC 2047 words for `text`, split on character boundaries, in whichever of
// the B and Q encodings is shorter overall.
std::vector<std::string> encoded_words(std::string_view text) {
  constexpr std::string_view kBPre = "=?utf-8?B?", kQPre = "=?utf-8?Q?", kPost = "?=";
  const size_t room = kMaxEncodedWord - kBPre.size() - kPost.size();

  std::vector<std::string> b_words, q_words;
  size_t b_total = 0, q_total = 0;
  {
    size_t start = 0;
    while (start < text.size()) {
      // Many readers (GMime among them) join adjacent words of one charset
      // before decoding, so padding inside a word that is not the last
      // would cut the text there: prefer a split at a multiple of 3 bytes.
      size_t end = start, whole = start;
      while (end < text.size()) {
        size_t n = char_len(text, end);
        if ((end + n - start + 2) / 3 * 4 > room && end > start) break;
        end += n;
        if ((end - start) % 3 == 0) whole = end;
      }
      if (end < text.size() && whole > start) end = whole;
      std::string w(kBPre);
      w += ostrakon::text::base64_encode(text.substr(start, end - start));
      w += kPost;
      b_total += w.size() + 1;
      b_words.push_back(std::move(w));
      start = end;
    }
  }
  {
    size_t start = 0;
    while (start < text.size()) {
      std::string w(kQPre);
      size_t used = 0, end = start;
      while (end < text.size()) {
        size_t n = char_len(text, end), cost = 0;
        for (size_t k = 0; k < n; ++k) cost += q_len(static_cast<unsigned char>(text[end + k]));
        if (used + cost > room && end > start) break;
        for (size_t k = 0; k < n; ++k) {
          auto c = static_cast<unsigned char>(text[end + k]);
          if (c == ' ') {
            w += '_';
          } else if (q_literal(c)) {
            w += static_cast<char>(c);
          } else {
            w += '=';
            w += kHex[c >> 4];
            w += kHex[c & 15];
          }
        }
        used += cost;
        end += n;
      }
      w += kPost;
      q_total += w.size() + 1;
      q_words.push_back(std::move(w));
      start = end;
    }
  }
  return q_total <= b_total ? q_words : b_words;
}

// Writes one header, folding between items with CR LF and a tab when the
// line would grow past kFoldAt. `sep` goes between items on one line; when
// folding only its non-blank part stays at the end of the line.
class Header {
 public:
  Header(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += ':';
    line_ = name.size() + 1;
  }
  void item(std::string_view text, std::string_view sep) {
    if (first_) {
      out_ += ' ';
      ++line_;
    } else {
      std::string_view hard = sep;
      while (!hard.empty() && hard.back() == ' ') hard.remove_suffix(1);
      if (line_ + sep.size() + text.size() > kFoldAt) {
        out_ += hard;
        out_ += "\r\n\t";
        line_ = 1;
      } else {
        out_ += sep;
        line_ += sep.size();
      }
    }
    first_ = false;
    out_ += text;
    line_ += text.size();
  }
  // Plain text written as it is: a long line folds only in front of a space
  // that is followed by a non-space, so unfolding gives back the same text.
  void folded_text(std::string_view text) {
    out_ += ' ';
    ++line_;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ' && i > 0 && i + 1 < text.size() && text[i + 1] != ' ') {
        size_t next = text.find(' ', i + 1);
        if (next == std::string_view::npos) next = text.size();
        if (line_ + next - i > kFoldAt) {
          out_ += kCrlf;
          line_ = 0;
        }
      }
      out_ += text[i];
      ++line_;
    }
  }
  ~Header() { out_ += kCrlf; }

 private:
  std::string& out_;
  size_t line_;
  bool first_ = true;
};

void simple_header(std::string& out, std::string_view name, std::string_view value) {
  Header h(out, name);
  if (!value.empty()) h.item(value, "");
}

std::string quote_ascii(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A display name in double quotes; a non-ASCII name becomes encoded words
// inside the quotes, separated by spaces (the header may fold between them).
std::vector<std::string> quoted_phrase(std::string_view raw) {
  std::string s = no_breaks(raw);
  if (is_ascii(s)) return {quote_ascii(s)};
  std::vector<std::string> words = encoded_words(s);
  words.front() = cat({"\"", words.front()});
  words.back() += '"';
  return words;
}

void address_header(std::string& out, std::string_view name,
                    const std::vector<ComposeAddress>& list) {
  Header h(out, name);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& a = list[i];
    std::string angle = cat({"<", no_breaks(a.address), ">"});
    std::string_view sep = i == 0 ? "" : ", ";
    if (a.name) {
      auto words = quoted_phrase(*a.name);
      for (size_t k = 0; k < words.size(); ++k) h.item(words[k], k == 0 ? sep : " ");
      h.item(angle, " ");
    } else {
      h.item(angle, sep);
    }
  }
}

void subject_header(std::string& out, std::string_view raw) {
  std::string s = no_breaks(raw);
  Header h(out, "Subject");
  if (s.empty()) return;
  if (is_ascii(s)) {
    h.folded_text(s);
    return;
  }
  for (const auto& w : encoded_words(s)) h.item(w, " ");
}

void id_header(std::string& out, std::string_view name, const std::vector<std::string>& ids) {
  Header h(out, name);
  for (const auto& id : ids) h.item(cat({"<", strip_id_brackets(no_breaks(id)), ">"}), " ");
}

std::string rfc5322_date(int64_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  auto t = static_cast<time_t>(seconds);
  if (!gmtime_r(&t, &tm)) {
    t = 0;
    gmtime_r(&t, &tm);
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %d %s %04lld %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
           kMonths[tm.tm_mon], static_cast<long long>(tm.tm_year) + 1900, tm.tm_hour, tm.tm_min,
           tm.tm_sec);
  return buf;
}

// Text is line-oriented: every line end becomes CR LF (a lone CR stays data).
std::string canonical_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

bool fits_7bit(std::string_view s) {
  size_t line = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') return false;
      if (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) return false;
      line = 0;
      ++i;
      continue;
    }
    if (c == 0 || c >= 0x80 || c == '\n') return false;
    if (++line > kBodyLine) return false;
  }
  return s.empty() || (s.back() != ' ' && s.back() != '\t');
}

// Quoted-printable of CR LF text: CR LF stays a hard line break, trailing
// blanks are encoded, soft breaks keep lines within kBodyLine.
std::string quoted_printable(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3 / 2);
  size_t line = 0;
  auto put = [&](std::string_view piece) {
    if (line + piece.size() > kBodyLine - 1) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += kCrlf;
      line = 0;
      ++i;
      continue;
    }
    bool at_line_end = i + 1 == s.size() || s[i + 1] == '\r';
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
    if (literal) {
      char ch = static_cast<char>(c);
      put(std::string_view(&ch, 1));
    } else {
      char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(enc, 3));
    }
  }
  return out;
}

size_t quoted_printable_estimate(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      n += 2;
      ++i;
    } else {
      // A lone CR or LF is data, not a line break, and is written as =0D or =0A.
      n += (c >= 33 && c <= 126 && c != '=') || c == ' ' ? 1 : 3;
    }
  }
  return n + n / (kBodyLine - 1) * 3;
}

// Base64 in lines of kBodyLine characters, each ending in CR LF, appended
// to `out` (attachments run to tens of megabytes).
void base64_lines(std::string& out, std::string_view s) {
  constexpr size_t kChunk = kBodyLine / 4 * 3;
  // Encoded a block of whole lines at a time, so the temporary stays small.
  constexpr size_t kBlock = kChunk * 1024;
  const size_t lines = (s.size() + kChunk - 1) / kChunk;
  out.reserve(out.size() + (s.size() + 2) / 3 * 4 + lines * 2);
  for (size_t i = 0; i < s.size(); i += kBlock) {
    const std::string block = text::base64_encode(s.substr(i, kBlock));
    for (size_t j = 0; j < block.size(); j += kBodyLine) {
      out.append(block, j, kBodyLine);
      out += kCrlf;
    }
  }
}

enum class Content : uint8_t {
  Binary,    // always base64
  Text,      // the person's own message text: line ends are line breaks
  TextFile,  // a text attachment: its bytes are the person's file
};

void body_part(std::string& out, std::string_view content_type, std::string_view disposition,
               std::string_view content, Content kind) {
  out += content_type;
  out += disposition;
  if (kind == Content::Binary) {
    simple_header(out, "Content-Transfer-Encoding", "base64");
    out += kCrlf;
    base64_lines(out, content);
    return;
  }
  std::string canon = canonical_lines(content);
  if (fits_7bit(canon)) {
    // 7bit text travels with CR LF line ends; readers turn them back into
    // their own.
    simple_header(out, "Content-Transfer-Encoding", "7bit");
    out += kCrlf;
    out += canon;
    return;
  }
  // Quoted-printable and base64 carry bytes exactly, so a file keeps its own
  // line ends: the attachment decodes to what the person attached.
  std::string_view body = kind == Content::Text ? std::string_view(canon) : content;
  if (quoted_printable_estimate(body) <= (body.size() + 2) / 3 * 4 * 78 / 76) {
    simple_header(out, "Content-Transfer-Encoding", "quoted-printable");
    out += kCrlf;
    out += quoted_printable(body);
  } else {
    simple_header(out, "Content-Transfer-Encoding", "base64");
    out += kCrlf;
    base64_lines(out, body);
  }
}

std::string text_type(std::string_view subtype) {
  std::string out;
  Header h(out, "Content-Type");
  h.item(cat({"text/", subtype, ";"}), "");
  h.item("charset=\"utf-8\"", " ");
  return out;
}

std::string new_boundary() { return cat({"=_", generate_ulid()}); }

std::string multipart_type(std::string_view subtype, std::string_view boundary) {
  std::string out;
  Header h(out, "Content-Type");
  h.item(cat({"multipart/", subtype, ";"}), "");
  h.item(cat({"boundary=\"", boundary, "\""}), " ");
  return out;
}

void alternative(std::string& out, const ComposeDraft& d) {
  std::string b = new_boundary();
  out += multipart_type("alternative", b);
  out += kCrlf;
  out += cat({"--", b, "\r\n"});
  body_part(out, text_type("plain"), "", d.text_body, Content::Text);
  out += cat({"\r\n--", b, "\r\n"});
  body_part(out, text_type("html"), "", *d.html_body, Content::Text);
  out += cat({"\r\n--", b, "--\r\n"});
}

void attachment(std::string& out, const ComposeAttachment& a) {
  std::string type;
  simple_header(type, "Content-Type", no_breaks(a.mime_type));
  std::string disp;
  {
    Header h(disp, "Content-Disposition");
    h.item("attachment;", "");
    std::string name = no_breaks(a.filename);
    if (is_ascii(name)) {
      h.item(cat({"filename=", quote_ascii(name)}), " ");
    } else {
      auto words = encoded_words(name);
      for (size_t k = 0; k < words.size(); ++k) {
        std::string w = words[k];
        if (k == 0) w = cat({"filename=\"", w});
        if (k + 1 == words.size()) w += '"';
        h.item(w, " ");
      }
    }
  }
  bool text = no_breaks(a.mime_type).starts_with("text/");
  body_part(out, type, disp, a.bytes, text ? Content::TextFile : Content::Binary);
}

}  // namespace

std::string strip_id_brackets(std::string_view id) {
  id = text::trim_white_space(id);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return std::string(id);
}

std::string generate_message_id(std::string_view from_address) {
  size_t at = from_address.rfind('@');
  std::string domain = at == std::string_view::npos ? std::string("localhost")
                                                    : std::string(from_address.substr(at + 1));
  return cat({"<", generate_ulid(), "@", domain, ">"});
}

std::string build_mime(const ComposeDraft& d) {
  try {
    std::string out;
    size_t body_bytes = d.text_body.size() + (d.html_body ? d.html_body->size() : 0);
    for (const auto& a : d.attachments) body_bytes += a.bytes.size();
    out.reserve(body_bytes / 3 * 4 + body_bytes / 57 * 2 + 4096);

    address_header(out, "From", {d.from});
    address_header(out, "To", d.to);
    subject_header(out, d.subject);
    id_header(out, "Message-ID", {d.message_id});
    simple_header(out, "Date", rfc5322_date(d.date));
    if (!d.cc.empty()) address_header(out, "Cc", d.cc);
    if (d.in_reply_to) id_header(out, "In-Reply-To", {*d.in_reply_to});
    if (!d.references.empty()) id_header(out, "References", d.references);
    out += "MIME-Version: 1.0\r\n";

    if (d.attachments.empty()) {
      if (d.html_body) {
        alternative(out, d);
      } else {
        body_part(out, text_type("plain"), "", d.text_body, Content::Text);
      }
      return out;
    }
    std::string b = new_boundary();
    out += multipart_type("mixed", b);
    out += kCrlf;
    out += cat({"--", b, "\r\n"});
    if (d.html_body) {
      alternative(out, d);
    } else {
      body_part(out, text_type("plain"), "", d.text_body, Content::Text);
    }
    for (const auto& a : d.attachments) {
      out += cat({"\r\n--", b, "\r\n"});
      attachment(out, a);
    }
    out += cat({"\r\n--", b, "--\r\n"});
    return out;
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw CoreError::invalid_argument(std::string("mime build: ") + e.what());
  }
}

}  // namespace ostrakon::compose
