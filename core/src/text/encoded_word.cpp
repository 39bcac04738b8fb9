// Our own strict RFC 2047 decoder: GMime's header decoding never gives up on
// a word, but an undecodable word must hand the whole input to the raw-byte
// reading instead.
#include "text/encoded_word.h"

#include <optional>

#include "text/charset.h"

namespace ostrakon::text {
namespace {

struct EncodedWord {
  std::string_view charset;
  char encoding;  // 'b' or 'q'
  std::string_view text;
  std::size_t end;  // just past "?="
};

bool is_linear_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses "=?charset?e?text?=" at `at`, which points at "=?". Encoded text may
// exceed RFC 2047's 75 characters but holds no white space or "?".
std::optional<EncodedWord> parse_encoded_word(std::string_view s, std::size_t at) {
  std::size_t i = at + 2;
  const std::size_t charset_start = i;
  while (i < s.size() && s[i] != '?') {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c <= ' ' || c >= 0x7F) return std::nullopt;
    ++i;
  }
  if (i == charset_start || i + 2 >= s.size()) return std::nullopt;
  std::string_view charset = s.substr(charset_start, i - charset_start);
  // RFC 2231 lets a language follow the charset: "utf-8*ru".
  if (auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  const char e = static_cast<char>(s[i + 1] | 0x20);
  if ((e != 'b' && e != 'q') || s[i + 2] != '?') return std::nullopt;
  i += 3;
  const std::size_t text_start = i;
  while (i + 1 < s.size() && !(s[i] == '?' && s[i + 1] == '=')) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c <= ' ' || c == 0x7F || s[i] == '?') return std::nullopt;
    ++i;
  }
  if (i + 1 >= s.size()) return std::nullopt;
  return EncodedWord{charset, e, s.substr(text_start, i - text_start), i + 2};
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Missing padding is accepted (common); any other stray character is not.
bool decode_b(std::string_view text, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '=') return false;
  }
  return true;
}

// "=" not followed by two hex digits is kept as it stands, as mail readers do.
void decode_q(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

bool only_linear_space(std::string_view s) {
  for (const char c : s) {
    if (!is_linear_space(c)) return false;
  }
  return true;
}

// Step 1: the whole input through RFC 2047, or none when a word cannot be
// decoded or the text around the words is not UTF-8. Adjacent words in one
// charset are joined before decoding, since senders split multi-byte
// characters across words.
std::optional<std::string> decode_rfc2047(std::string_view s) {
  if (s.find("=?") == std::string_view::npos) {
    if (!text::is_utf8(s)) return std::nullopt;
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  const text::Encoding* run_encoding = nullptr;
  std::string run_bytes;
  auto flush = [&] {
    if (run_encoding != nullptr) out += text::decode(*run_encoding, run_bytes);
    run_encoding = nullptr;
    run_bytes.clear();
  };
  std::size_t plain_start = 0;
  std::size_t pos = 0;
  bool after_word = false;
  while (true) {
    const std::size_t at = s.find("=?", pos);
    if (at == std::string_view::npos) break;
    const auto word = parse_encoded_word(s, at);
    if (!word) {
      pos = at + 1;
      continue;
    }
    const std::string_view gap = s.substr(plain_start, at - plain_start);
    // White space between two encoded words is not part of the text.
    if (!(after_word && only_linear_space(gap))) {
      flush();
      if (!text::is_utf8(gap)) return std::nullopt;
      out += gap;
    }
    const text::Encoding* encoding = text::encoding_for_label(word->charset);
    if (encoding == nullptr) return std::nullopt;
    if (encoding != run_encoding) flush();
    run_encoding = encoding;
    if (word->encoding == 'b') {
      if (!decode_b(word->text, run_bytes)) return std::nullopt;
    } else {
      decode_q(word->text, run_bytes);
    }
    plain_start = pos = word->end;
    after_word = true;
  }
  flush();
  const std::string_view tail = s.substr(plain_start);
  if (!text::is_utf8(tail)) return std::nullopt;
  out += tail;
  return out;
}

}  // namespace

std::string decode_word(std::string_view raw) {
  if (auto decoded = decode_rfc2047(raw)) return std::move(*decoded);
  return text::decode_unlabelled(raw);
}

}  // namespace ostrakon::text
