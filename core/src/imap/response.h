// The IMAP response reader: where one server response ends in a byte stream
// (lines and literals, under size caps), and what it says (tagged status,
// untagged data, continuation), as values. Pure functions over bytes; the
// client feeds them from its TLS stream. Our own parser rather than a
// library, because the exact wire texts, caps and error classes matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::imap {

// Caps against a hostile or broken server. A literal holds a whole message.
// A line (literals apart) is held whole before it is parsed, so its cap is
// what a server can make the process grow by without ending it: the
// largest line the reader takes, kMaxValuesPerResponse values (a SEARCH of
// 500,000 ten-digit UIDs is 5.5 MB), fits in 8 MiB, and the cap leaves
// twice that. Nothing is ever reserved from a size the server announced.
inline constexpr size_t kMaxLineBytes = 16u << 20;
inline constexpr size_t kMaxLiteralBytes = 128u << 20;
inline constexpr size_t kMaxResponseBytes = 192u << 20;
// Deeper lists are skipped, not parsed: body structures of real mail nest a
// few levels, and a crafted one must not cost stack or fail the response.
inline constexpr int kMaxNesting = 32;

// A response that cannot be read or understood; the text is the parser's.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds where the first response of a buffer ends. Keeps its progress, so
// feeding it the same growing buffer costs linear time. Throws ParseError
// when a cap is exceeded.
class Framer {
 public:
  // Length of the complete first response of `buf` (through the final CR LF),
  // or absent when more bytes are needed.
  std::optional<size_t> scan(std::string_view buf);
  void reset() { *this = Framer{}; }
  // The most bytes of `buf` the response being framed can still take before
  // it completes or a cap refuses it: the reader's buffer need grow no more.
  size_t most_needed() const;

 private:
  size_t pos_ = 0;         // bytes already looked at
  size_t line_start_ = 0;  // start of the line being read
  size_t literal_left_ = 0;
};

// Values one response may hold. Each costs 16 bytes beside its text, so
// without a bound a line of 16 MiB of one-letter flags would cost 128 MiB;
// real answers stay far below (a 10,000-part body structure holds some
// 150,000, an envelope of 50,000 recipients some 250,000).
inline constexpr size_t kMaxValuesPerResponse = 500'000;

// A response past kMaxValuesPerResponse. Its bytes were framed whole, but a
// server sending it is not one to go on talking to.
class TooManyValues : public ParseError {
 public:
  using ParseError::ParseError;
};

struct Response;
class ValueBuilder;

// One parsed value of a response: 16 bytes, its text and items held by the
// Response it belongs to (valid as long as that Response lives).
struct Value {
  enum class Type : uint8_t { Nil, Atom, Number, String, List, Skipped };
  Type type = Type::Nil;

  // Atom text, string bytes, or a number's digits; empty for the rest.
  std::string_view text() const {
    return has_text() || type == Type::Number ? std::string_view(text_, size_) : std::string_view();
  }
  // A Number's value; 0 for anything else.
  uint64_t number() const;
  // A list's items; empty for anything else.
  std::span<const Value> items() const {
    return type == Type::List ? std::span<const Value>(items_, size_) : std::span<const Value>();
  }
  // Item `i` of a list; std::out_of_range past its end.
  const Value& at(size_t i) const;

  bool is_nil() const { return type == Type::Nil; }
  bool is_list() const { return type == Type::List; }
  // Strings and atoms both carry text (servers send either for names).
  bool has_text() const { return type == Type::String || type == Type::Atom; }
  // Atom compared ASCII case-insensitively.
  bool is_atom(std::string_view word) const;
  // Absent for NIL and for anything that is not a string, atom or number.
  std::optional<std::string> as_string() const;

 private:
  friend struct Response;
  friend class ValueBuilder;
  // While parsing, offsets into the Response's stores; pointers afterwards.
  bool fixed_ = false;
  uint32_t size_ = 0;  // text length or item count
  union {
    const char* text_ = nullptr;
    const Value* items_;
    size_t offset_;
  };
};
static_assert(sizeof(Value) == 16);

struct Response {
  enum class Kind : uint8_t { Tagged, Untagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;      // tagged responses only
  std::string word;     // upper case: OK, NO, BAD, BYE, PREAUTH, EXISTS, FETCH, LIST, ...
  uint64_t number = 0;  // "* 3 EXISTS", "* 3 FETCH"
  // Response code of a status response: "[UIDNEXT 5]" gives name UIDNEXT,
  // argument "5".
  std::string code;
  std::string code_arg;
  std::string text;               // human-readable text of a status or continuation
  std::span<const Value> values;  // the data after the word
  // The numbers of a SEARCH response, read straight into integers: a big
  // folder's answer holds a million of them.
  std::vector<uint32_t> numbers;

  Response() = default;
  // Values point into the stores below, which a move keeps and a copy would not.
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  bool is_status() const;
  // "[CODE] text" as the server wrote it after the status word.
  std::string status_text() const;
  // The value of a numeric response code, when this response carries `name`;
  // ParseError when its argument is not a number that fits 64 bits.
  std::optional<uint64_t> code_number(std::string_view name) const;

  // The text of `v` (a value of this response) as an owned string; a large
  // literal is moved out, not copied, and reads empty afterwards.
  std::string take_text(const Value& v);

 private:
  friend class ValueBuilder;
  void fix_up();

  std::vector<char> store_;         // texts of atoms, quoted strings, small literals
  std::vector<Value> pool_;         // every value, each list's items side by side
  std::vector<std::string> owned_;  // large literals, each in its own buffer
};

// Parses one complete response as Framer delimited it. Throws ParseError.
Response parse_response(std::string_view bytes);

// The section of a FETCH item named "BODY[…]", as the server echoes it:
// "BODY[1.2]" gives part {1, 2}, "BODY[HEADER.FIELDS ("References")]" text
// "HEADER.FIELDS" and fields {"REFERENCES"} (names upper-cased, unquoted).
// Absent for other names, a partial answer ("BODY[1]<0>") among them.
struct BodySection {
  std::vector<uint32_t> part;
  std::string text;
  std::vector<std::string> fields;
};
std::optional<BodySection> parse_body_section(std::string_view item_name);

// FETCH data: the value of the last "BODY[…]" item whose section `match`
// accepts; null when there is none.
const Value* fetch_section(const Response& fetch,
                           const std::function<bool(const BodySection&)>& match);

// FETCH data: the value after `key` (for example "UID", "BODY[]"), matched
// ASCII case-insensitively; null when absent. The last occurrence wins.
const Value* fetch_item(const Response& fetch, std::string_view key);

}  // namespace ostrakon::imap
