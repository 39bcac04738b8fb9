#include "viewmodel/list_json.h"

#include <charconv>
#include <cstring>
#include <type_traits>

#include "text/charset.h"
#include "viewmodel/list_fields.h"

namespace ostrakon::viewmodel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether one of the eight bytes of `w` must be escaped: a quote, a
// backslash or a control character. Exact for the word as a whole, which
// is all the scan needs.
bool needs_escape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t zero_quote = (quote - kOnes) & ~quote;
  const uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((zero_quote | zero_backslash | below_space) & kHigh) != 0;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void put_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

// A JSON string the way json::dump writes it: the short escapes, other
// control characters as \u00xx, everything else (DEL and non-ASCII included)
// as it stands. The text is copied in runs between escapes, found a word at
// a time: a list's texts are tens of megabytes. `checked` says the text is
// known to be UTF-8 (the store checks every text it reads).
void put_string(std::string& out, std::string_view s, bool checked = false) {
  if (!checked && !text::is_utf8(s)) {
    // Stored text that is not UTF-8 is rare: leave the replacement of its
    // bad sequences to the library so the two writers cannot drift apart.
    out += json::dump(json::Ordered(std::string(s)));
    return;
  }
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t run = 0, i = 0;
  while (true) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if (needs_escape(word)) break;
      i += 8;
    }
    while (i < n && !needs_escape(static_cast<unsigned char>(p[i]))) ++i;
    out.append(p + run, i - run);
    if (i == n) break;
    put_escape(out, static_cast<unsigned char>(p[i]));
    run = ++i;
  }
  out += '"';
}

void put_int(std::string& out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Whether one byte of `s` must be escaped.
bool any_escape(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (needs_escape(word)) return true;
  }
  for (; i < n; ++i) {
    if (needs_escape(static_cast<unsigned char>(p[i]))) return true;
  }
  return false;
}

char* put_raw(char* p, std::string_view s) {
  // An empty view may have no data at all, which memcpy must not be given.
  if (s.empty()) return p;
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}
char* put_quoted(char* p, std::string_view s) {
  *p++ = '"';
  p = put_raw(p, s);
  *p++ = '"';
  return p;
}
char* put_int(char* p, int64_t n) { return std::to_chars(p, p + 20, n).ptr; }
char* put_bool(char* p, bool b) { return b ? put_raw(p, "true") : put_raw(p, "false"); }

template <typename T>
constexpr bool kIsId = false;
template <typename Tag>
constexpr bool kIsId<Id<Tag>> = true;

template <typename T>
constexpr bool kIsText =
    kIsId<T> || std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;

template <typename T>
std::string_view text_of(const T& value) {
  if constexpr (kIsId<T>) {
    return value.text();
  } else {
    return value;
  }
}

// Whether the row's texts are known to be UTF-8.
bool utf8_checked(const ConversationRowRef& v) { return v.utf8_checked; }
template <typename Row>
bool utf8_checked(const Row&) {
  return false;
}

// A field's value the way json::dump writes it.
template <typename T>
void put_value(std::string& out, const T& value, bool checked) {
  if constexpr (kIsText<T>) {
    put_string(out, text_of(value), checked);
  } else if constexpr (std::is_same_v<T, bool>) {
    put_bool(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    put_int(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    put_string(out, to_text(value), checked);
  } else if constexpr (std::is_same_v<T, std::vector<Flag>>) {
    // A flag's text is plain ASCII.
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      out += '"';
      out += to_text(value[i]);
      out += '"';
    }
    out += ']';
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "no JSON form for this field");
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      put_string(out, value[i], checked);
    }
    out += ']';
  }
}

// Room a field takes at most besides its texts' escapes: the comma before
// it, its key in quotes and the colon, and its value.
template <typename Key, typename T>
size_t field_room(Key key, const T& value) {
  size_t n = key.json.size();
  if constexpr (kIsText<T>) {
    n += text_of(value).size() + 2;
  } else if constexpr (std::is_same_v<T, bool>) {
    n += 5;
  } else if constexpr (std::is_integral_v<T>) {
    n += 20;
  } else if constexpr (std::is_enum_v<T>) {
    n += to_text(value).size() + 2;
  } else if constexpr (std::is_same_v<T, std::vector<Flag>>) {
    n += 2 + value.size() * 12;
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "no JSON form for this field");
    n += 2;
    for (const auto& s : value) n += s.size() + 3;
  }
  return n;
}

// Room for a row, its closing brace included. A list of tens of megabytes
// that outgrows its buffer is copied whole, so the guess follows the rows;
// escapes may still grow it.
template <typename Row>
size_t row_room(const Row& v) {
  size_t n = 1;
  for_each_field(v, [&n](auto key, const auto& value) { n += field_room(key, value); });
  return n;
}

// A row of texts, numbers and booleans written at once into room made for
// it, when none of its texts needs an escape (nearly every row): the same
// bytes as put_fields below, without an append per key and text (and its
// first comma likewise made the brace). False, with `out` unchanged, for a
// row it leaves to put_fields.
template <typename Row>
bool put_plain_row(std::string& out, const Row& v) {
  const bool checked = utf8_checked(v);
  bool plain = true;
  for_each_field(v, [&](auto, const auto& value) {
    if constexpr (kIsText<std::decay_t<decltype(value)>>) {
      const std::string_view t = text_of(value);
      plain = plain && !any_escape(t) && (checked || text::is_utf8(t));
    }
  });
  if (!plain) return false;
  const size_t start = out.size();
  out.resize(start + row_room(v));
  char* p = out.data() + start;
  for_each_field(v, [&p](auto key, const auto& value) {
    using T = std::decay_t<decltype(value)>;
    p = put_raw(p, key.json);
    if constexpr (kIsText<T>) {
      p = put_quoted(p, text_of(value));
    } else if constexpr (std::is_same_v<T, bool>) {
      p = put_bool(p, value);
    } else {
      static_assert(std::is_integral_v<T>, "a plain row holds texts, numbers and booleans");
      p = put_int(p, value);
    }
  });
  *p++ = '}';
  out[start] = '{';
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

// Any row, field by field. Each key comes with the comma before it, and
// the row's first comma then becomes its opening brace (every record has
// fields).
template <typename Row>
void put_fields(std::string& out, const Row& v) {
  const bool checked = utf8_checked(v);
  const size_t start = out.size();
  for_each_field(v, [&](auto key, const auto& value) {
    out += key.json;
    put_value(out, value, checked);
  });
  out += '}';
  out[start] = '{';
}

void put_row(std::string& out, const ConversationRowRef& v) {
  if (!put_plain_row(out, v)) put_fields(out, v);
}
void put_row(std::string& out, const ConversationVm& v) {
  if (!put_plain_row(out, v)) put_fields(out, v);
}
void put_row(std::string& out, const MessageVm& v) { put_fields(out, v); }
void put_row(std::string& out, const IdentityVm& v) { put_fields(out, v); }

template <typename T>
std::string list_text(const std::vector<T>& list) {
  size_t size = 2;
  for (const auto& row : list) size += row_room(row) + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    put_row(out, list[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string to_json_text(const std::vector<ConversationVm>& list) { return list_text(list); }

void append_json(std::string& out, const ConversationRowRef& row) { put_row(out, row); }

std::string to_json_text(const std::vector<MessageVm>& list) { return list_text(list); }

std::string to_json_text(const std::vector<IdentityVm>& list) { return list_text(list); }

}  // namespace ostrakon::viewmodel
