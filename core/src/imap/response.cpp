/*
 * Reads server responses in two stages. Framer finds where a response ends in a growing buffer,
 * stepping over literals by their announced size and keeping its place between calls.
 * parse_response then takes those complete bytes, lets a Cursor walk them and a ValueBuilder store
 * the values in the Response, where offsets become pointers at the end. The lookup functions read
 * the finished values and hand out pointers into them, so the Response must outlive those
 * pointers. Input that breaks the grammar of values or a byte limit ends in an exception.
 */
#include "imap/response.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

#include "text/ascii.h"

namespace ostrakon::imap {
namespace {

// Parses "{123}" or "{123+}" ending at `end` (exclusive, the position of the
// closing brace plus one) of `line`; absent when the line does not end so.
std::optional<size_t> literal_size_at_end(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // The braces are cut off: in "a{12}" the open brace is at 1 and the two characters from 2 are
  // taken. A "+" before the closing brace is dropped next.
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  // Nineteen digits stay below 2^64, so the sum cannot overflow a 64-bit size.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// Walks the bytes of one response in place; the views it returns point into those bytes and last
// only as long. quoted() and literal() expect the caller to have seen the opening character with
// peek().
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  // A CR counts as a line end only before LF or as the last byte; elsewhere it is not one.
  bool at_eol() const {
    return i_ >= s_.size() || s_[i_] == '\n' ||
           (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ||
           (s_[i_] == '\r' && i_ + 1 == s_.size());
  }
  // NUL stands for the end, so comparisons with a wanted character simply fail there without a
  // bounds check.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void skip(size_t n = 1) { i_ += n; }
  size_t pos() const { return i_; }

  [[noreturn]] void fail(const std::string& what) const {
    throw ParseError(what + " at byte " + std::to_string(i_));
  }

  void expect_space() {
    if (peek() != ' ') fail("expected space");
    ++i_;
  }
  void skip_spaces() {
    while (peek() == ' ') ++i_;
  }

  // Rest of the current line, without its line end.
  std::string_view rest_of_line() {
    size_t start = i_;
    while (!at_eol()) ++i_;
    return s_.substr(start, i_ - start);
  }

  // Bytes above 0x7F and the backslash pass, so "\Seen" is one atom. A closing bracket ends an
  // atom unless atom() has met its opening one.
  static bool atom_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
  }

  // An atom, including bracketed sections ("BODY[HEADER.FIELDS (X)]") and a
  // partial suffix ("<0>").
  std::string_view atom() {
    size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '[') {
        // Within brackets spaces and parentheses belong to the name, so "BODY[HEADER.FIELDS
        // (X)]<0>" comes back as one atom; the count finds the bracket that closes the first.
        int depth = 0;
        while (i_ < s_.size()) {
          char d = s_[i_];
          if (d == '\r' || d == '\n') fail("unterminated section");
          if (d == '[') ++depth;
          if (d == ']' && --depth == 0) break;
          ++i_;
        }
        if (i_ >= s_.size()) fail("unterminated section");
        ++i_;  // the closing bracket
        continue;
      }
      if (!atom_char(c)) break;
      ++i_;
    }
    // Failing on an empty atom means each successful one moves forward, so the loops that read
    // values cannot stand still.
    if (i_ == start) fail("expected atom");
    return s_.substr(start, i_ - start);
  }

  // Returns a copy, not a view, because the backslashes of escapes are dropped.
  std::string quoted() {
    ++i_;  // opening quote
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (i_ >= s_.size()) break;
        c = s_[i_++];
      } else if (c == '\r' || c == '\n') {
        fail("line end in quoted string");
      }
      out += c;
    }
    fail("unterminated quoted string");
  }

  std::string_view literal() {
    ++i_;  // '{'
    size_t n = 0;
    size_t digits = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      if (++digits > 19) fail("literal size too long");
      n = n * 10 + static_cast<size_t>(s_[i_++] - '0');
    }
    if (digits == 0) fail("bad literal size");
    if (peek() == '+') ++i_;
    if (peek() != '}') fail("bad literal");
    ++i_;
    if (peek() == '\r') ++i_;
    if (peek() != '\n') fail("literal without line end");
    ++i_;
    // Compared by subtraction since i_ + n could wrap around; i_ is within the text here.
    if (n > s_.size() - i_) fail("literal runs past the response");
    std::string_view bytes = s_.substr(i_, n);
    i_ += n;
    return bytes;
  }

  // Skips one value without keeping it, counting parentheses and stepping
  // over quoted strings and literals, so parentheses inside them do not count.
  void skip_value() {
    // A counter in place of recursion lets a list nested past kMaxNesting be skipped without using
    // stack for its depth.
    int depth = 0;
    do {
      char c = peek();
      if (at_eol()) {
        if (depth > 0) fail("unterminated list");
        return;
      }
      if (c == '(') {
        ++depth;
        ++i_;
      } else if (c == ')') {
        if (depth == 0) return;
        --depth;
        ++i_;
      } else if (c == '"') {
        quoted();
      } else if (c == '{') {
        literal();
      } else if (c == ' ') {
        ++i_;
      } else {
        atom();
      }
    } while (depth > 0);
  }

  // Defined after ValueBuilder because they call its members.
  Value value(int depth, ValueBuilder& b);
  void search_numbers(std::vector<uint32_t>& numbers, ValueBuilder& b);
  void values_to_eol(ValueBuilder& b);

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Builds a response's values into its stores: texts into one byte store,
// list items side by side in one value pool (through a scratch stack, so a
// list's items end up together), with offsets turned into pointers once
// nothing grows any more.
class ValueBuilder {
 public:
  explicit ValueBuilder(Response& r) : r_(r) {}

  // Called for each value(), nested ones and lists included; the contents of a skipped list and
  // the plain numbers of SEARCH do not count.
  void count() {
    if (++values_ > kMaxValuesPerResponse) {
      throw TooManyValues("more than " + std::to_string(kMaxValuesPerResponse) +
                          " values in one response");
    }
  }
  Value text(Value::Type type, std::string_view bytes) {
    // Literals this large keep a buffer of their own, so a body can be moved
    // out whole instead of copied.
    if (type == Value::Type::String && bytes.size() >= kOwnedLiteralBytes) {
      r_.owned_.emplace_back(bytes);
      Value v = make(type, r_.owned_.back().size());
      v.text_ = r_.owned_.back().data();
      // The pointer is final already, so fix_up must not rewrite it from offset_.
      v.fixed_ = true;
      return v;
    }
    Value v = make(type, bytes.size());
    v.offset_ = r_.store_.size();
    r_.store_.insert(r_.store_.end(), bytes.begin(), bytes.end());
    return v;
  }
  // Unescaped bytes of a quoted string are appended by the caller here.
  std::vector<char>& store() { return r_.store_; }
  Value stored_since(Value::Type type, size_t start) {
    Value v = make(type, r_.store_.size() - start);
    v.offset_ = start;
    return v;
  }
  static Value plain(Value::Type type) { return make(type, 0); }

  size_t mark() const { return scratch_.size(); }
  void push(const Value& v) { scratch_.push_back(v); }
  // The values pushed since `mark`, moved into the pool as one list.
  Value list_since(size_t mark) {
    Value v = make(Value::Type::List, scratch_.size() - mark);
    v.offset_ = r_.pool_.size();
    r_.pool_.insert(r_.pool_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(mark),
                    scratch_.end());
    scratch_.resize(mark);
    return v;
  }
  // The top-level values: the rest of the scratch stack.
  void finish() {
    // The order matters: the insert may move the pool, so pointers and the span are taken only
    // after it. The builder must not add values afterwards.
    const size_t at = r_.pool_.size();
    r_.pool_.insert(r_.pool_.end(), scratch_.begin(), scratch_.end());
    scratch_.clear();
    r_.fix_up();
    r_.values = std::span<const Value>(r_.pool_).subspan(at);
  }

 private:
  // Literals from this size on keep their own buffer.
  static constexpr size_t kOwnedLiteralBytes = 4096;

  static Value make(Value::Type type, size_t size) {
    Value v;
    v.type = type;
    v.size_ = static_cast<uint32_t>(size);
    return v;
  }

  Response& r_;
  std::vector<Value> scratch_;
  size_t values_ = 0;
};

namespace {

Value Cursor::value(int depth, ValueBuilder& b) {
  b.count();
  char c = peek();
  if (c == '(') {
    if (depth >= kMaxNesting) {
      // The whole list becomes one placeholder, so the items after it keep their places and name
      // and value pairs still line up.
      skip_value();
      return ValueBuilder::plain(Value::Type::Skipped);
    }
    ++i_;
    const size_t mark = b.mark();
    for (;;) {
      skip_spaces();
      if (peek() == ')') {
        ++i_;
        return b.list_since(mark);
      }
      if (at_eol()) fail("unterminated list");
      b.push(value(depth + 1, b));
    }
  }
  if (c == '"') {
    // Unescaped straight into the store.
    auto& store = b.store();
    const size_t start = store.size();
    ++i_;
    while (i_ < s_.size()) {
      char ch = s_[i_++];
      if (ch == '"') return b.stored_since(Value::Type::String, start);
      if (ch == '\\') {
        if (i_ >= s_.size()) break;
        ch = s_[i_++];
      } else if (ch == '\r' || ch == '\n') {
        fail("line end in quoted string");
      }
      store.push_back(ch);
    }
    fail("unterminated quoted string");
  }
  if (c == '{') return b.text(Value::Type::String, literal());
  if (c == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {  // literal8
    ++i_;
    return b.text(Value::Type::String, literal());
  }
  std::string_view a = atom();
  // Only an unquoted NIL gets here; the quoted string "NIL" has been returned as a String above.
  if (text::ascii_iequals(a, "NIL")) return ValueBuilder::plain(Value::Type::Nil);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
  // The whole atom must be a number that fits 64 bits: "12" is a Number, while "12a" and a run of
  // digits too large to fit stay Atoms. The text is stored either way, and Value::number reads it
  // again.
  const bool number = ec == std::errc() && end == a.data() + a.size() && a[0] != '-' && a[0] != '+';
  return b.text(number ? Value::Type::Number : Value::Type::Atom, a);
}

void Cursor::search_numbers(std::vector<uint32_t>& numbers, ValueBuilder& b) {
  for (;;) {
    skip_spaces();
    if (at_eol()) return;
    char c = peek();
    if (c >= '0' && c <= '9') {
      uint64_t n = 0;
      size_t start = i_;
      // Eleven digits fit 64 bits and cover any 32-bit number; a twelfth stays unread and fails
      // the check below, because a digit is an atom character.
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - start < 11) {
        n = n * 10 + static_cast<uint64_t>(s_[i_++] - '0');
      }
      if (n > 0xFFFFFFFFu || (i_ < s_.size() && atom_char(s_[i_]))) fail("bad number in SEARCH");
      numbers.push_back(static_cast<uint32_t>(n));
      continue;
    }
    b.push(value(0, b));  // "(MODSEQ 123)" of a CONDSTORE search
  }
}

void Cursor::values_to_eol(ValueBuilder& b) {
  for (;;) {
    skip_spaces();
    if (at_eol()) return;
    if (peek() == ')') fail("unbalanced parenthesis");
    b.push(value(0, b));
  }
}

bool is_status_word(std::string_view w) {
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

void parse_status_rest(Cursor& c, Response& r) {
  c.skip_spaces();
  if (c.peek() == '[') {
    c.skip();
    std::string_view inside;
    {
      size_t start = c.pos();
      std::string_view line = c.rest_of_line();
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        // Leave the text whole: an unclosed code is only text. The bracket
        // sits just before the line (taken as one slice: joining the two
        // trips a false -Wrestrict/-Wstringop-overflow in g++ 12 at -O3).
        r.text = std::string(line.data() - 1, line.size() + 1);
        (void)start;
        return;
      }
      // "[UIDNEXT 4392] ok" gives code UIDNEXT, argument 4392 and text "ok".
      inside = line.substr(0, close);
      std::string_view after = line.substr(close + 1);
      if (!after.empty() && after.front() == ' ') after.remove_prefix(1);
      r.text = std::string(after);
    }
    size_t sp = inside.find(' ');
    r.code = text::ascii_upper(inside.substr(0, sp));
    if (sp != std::string_view::npos) r.code_arg = std::string(inside.substr(sp + 1));
    return;
  }
  r.text = std::string(c.rest_of_line());
}

}  // namespace

std::optional<size_t> Framer::scan(std::string_view buf) {
  for (;;) {
    // Literal bytes are stepped over unread, so a line end within them does not end the response.
    // A literal not fully arrived keeps its remainder for the next call.
    if (literal_left_ > 0) {
      size_t take = std::min(literal_left_, buf.size() - pos_);
      pos_ += take;
      literal_left_ -= take;
      if (literal_left_ > 0) return std::nullopt;
      // The rest of the line after a literal is measured as a line of its own and may announce
      // another literal.
      line_start_ = pos_;
    }
    size_t lf = buf.find('\n', pos_);
    if (lf == std::string_view::npos) {
      // Bytes already searched are not searched again; the next call must pass the same buffer
      // with more appended.
      pos_ = buf.size();
      if (pos_ - line_start_ > kMaxLineBytes) throw ParseError("response line too long");
      if (pos_ > kMaxResponseBytes) throw ParseError("response too long");
      return std::nullopt;
    }
    if (lf - line_start_ > kMaxLineBytes) throw ParseError("response line too long");
    if (lf + 1 > kMaxResponseBytes) throw ParseError("response too long");
    std::string_view line = buf.substr(line_start_, lf - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = lf + 1;
    auto lit = literal_size_at_end(line);
    // A continuation request's text is free text, never a literal.
    if (!lit || (line_start_ == 0 && !line.empty() && line[0] == '+')) {
      size_t total = pos_;
      reset();
      return total;
    }
    // Checked before the sum below, which a huge size could otherwise make wrap around.
    if (*lit > kMaxLiteralBytes) throw ParseError("literal too large");
    if (pos_ + *lit > kMaxResponseBytes) throw ParseError("response too long");
    literal_left_ = *lit;
    line_start_ = pos_;
    if (literal_left_ == 0) continue;
  }
}

size_t Framer::most_needed() const {
  // Within a literal the rest of it and a line after it; else this line.
  const size_t line_from = literal_left_ > 0 ? pos_ + literal_left_ : line_start_;
  // Capped one byte past the limit, since that byte is enough for scan to throw.
  return std::min(line_from + kMaxLineBytes + 2, kMaxResponseBytes + 1);
}

bool Value::is_atom(std::string_view word) const {
  return type == Type::Atom && text::ascii_iequals(text(), word);
}

std::optional<std::string> Value::as_string() const {
  if (type == Type::String || type == Type::Atom || type == Type::Number) {
    return std::string(text());
  }
  return std::nullopt;
}

uint64_t Value::number() const {
  if (type != Type::Number) return 0;
  uint64_t n = 0;
  std::from_chars(text_, text_ + size_, n);
  return n;
}

const Value& Value::at(size_t i) const {
  if (type != Type::List || i >= size_) throw std::out_of_range("no such item");
  return items_[i];
}

void Response::fix_up() {
  // One flat pass reaches nested values too, as the items of each list lie in the pool themselves.
  for (Value& v : pool_) {
    if (v.fixed_) continue;
    if (v.type == Value::Type::List) {
      v.items_ = pool_.data() + v.offset_;
    } else if (v.has_text() || v.type == Value::Type::Number) {
      v.text_ = store_.data() + v.offset_;
    }
    v.fixed_ = true;
  }
}

std::string Response::take_text(const Value& v) {
  const std::string_view t = v.text();
  for (auto& s : owned_) {
    // An owned literal is recognised by its address and moved out. The value's size then becomes
    // 0, so a second take gives an empty string; smaller texts are copied and can be taken again.
    if (!s.empty() && s.data() == t.data()) {
      std::string out = std::move(s);
      s.clear();
      const_cast<Value&>(v).size_ = 0;
      return out;
    }
  }
  return std::string(t);
}

bool Response::is_status() const { return is_status_word(word); }

std::string Response::status_text() const {
  if (code.empty()) return text;
  std::string out = "[" + code;
  if (!code_arg.empty()) out += " " + code_arg;
  out += "]";
  if (!text.empty()) out += " " + text;
  return out;
}

std::optional<uint64_t> Response::code_number(std::string_view name) const {
  // The code was stored in upper case and is compared exactly, so name must be upper case.
  if (code != name) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(code_arg.data(), code_arg.data() + code_arg.size(), n);
  // The number must be the whole argument: "12" passes, while "12 3" or an empty one throws.
  if (ec != std::errc() || code_arg.empty() || end != code_arg.data() + code_arg.size()) {
    // Read as "not reported", a number we cannot hold would pass for a
    // folder without one.
    throw ParseError("bad number in [" + code + " " + code_arg + "]");
  }
  return n;
}

Response parse_response(std::string_view bytes) {
  Cursor c(bytes);
  Response r;
  if (c.peek() == '+') {
    r.kind = Response::Kind::Continuation;
    c.skip();
    if (c.peek() == ' ') c.skip();
    r.text = std::string(c.rest_of_line());
    return r;
  }
  if (c.peek() == '*') {
    r.kind = Response::Kind::Untagged;
    c.skip();
  } else {
    r.kind = Response::Kind::Tagged;
    r.tag = std::string(c.atom());
  }
  c.expect_space();
  // "* 12 FETCH (...)" gives number 12 and word FETCH.
  if (r.kind == Response::Kind::Untagged && std::isdigit(static_cast<unsigned char>(c.peek()))) {
    std::string_view num = c.atom();
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), r.number);
    if (ec != std::errc() || end != num.data() + num.size()) c.fail("bad message number");
    c.expect_space();
    r.word = text::ascii_upper(c.atom());
    ValueBuilder b(r);
    c.values_to_eol(b);
    b.finish();
    return r;
  }
  r.word = text::ascii_upper(c.atom());
  if (is_status_word(r.word)) {
    parse_status_rest(c, r);
    return r;
  }
  if (r.kind == Response::Kind::Tagged) c.fail("tagged response without status");
  ValueBuilder b(r);
  // SEARCH results go into a plain list of 32-bit numbers, which spares a Value per hit and its
  // count against the limit.
  if (r.word == "SEARCH") {
    c.search_numbers(r.numbers, b);
  } else {
    c.values_to_eol(b);
  }
  b.finish();
  return r;
}

std::optional<BodySection> parse_body_section(std::string_view name) {
  if (name.size() < 6 || !text::ascii_iequals(name.substr(0, 5), "BODY[") || name.back() != ']') {
    return std::nullopt;
  }
  // "BODY[1.2.TEXT]" leaves "1.2.TEXT", read as part {1, 2} and text TEXT; "BODY[]" leaves nothing
  // and gives both empty.
  std::string_view inner = name.substr(5, name.size() - 6);
  BodySection out;
  // The part path: numbers separated by dots, then maybe ".TEXT" and the like.
  while (!inner.empty() && inner[0] >= '0' && inner[0] <= '9') {
    size_t digits = inner.find_first_not_of("0123456789");
    std::string_view num = inner.substr(0, digits);
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    if (ec != std::errc() || end != num.data() + num.size()) return std::nullopt;
    out.part.push_back(n);
    inner.remove_prefix(num.size());
    if (inner.empty()) return out;
    if (inner[0] != '.') return std::nullopt;
    inner.remove_prefix(1);
    if (inner.empty()) return std::nullopt;
  }
  size_t sp = inner.find(' ');
  out.text = text::ascii_upper(inner.substr(0, sp));
  if (sp == std::string_view::npos) return out;
  // A field list: "(A "B" C)", names as atoms or quoted strings.
  Cursor c(inner.substr(sp + 1));
  if (c.peek() != '(') return std::nullopt;
  c.skip();
  for (;;) {
    c.skip_spaces();
    if (c.peek() == ')') {
      c.skip();
      break;
    }
    if (c.at_end()) return std::nullopt;
    try {
      out.fields.push_back(text::ascii_upper(c.peek() == '"' ? c.quoted() : std::string(c.atom())));
    } catch (const ParseError&) {
      // A broken field list makes the name no section, without failing the response that holds it.
      return std::nullopt;
    }
  }
  if (!c.at_end()) return std::nullopt;
  return out;
}

const Value* fetch_section(const Response& fetch,
                           const std::function<bool(const BodySection&)>& match) {
  if (fetch.values.empty() || !fetch.values[0].is_list()) return nullptr;
  const auto items = fetch.values[0].items();
  const Value* found = nullptr;
  // Names stand at even places, each with its value behind it; a last name without a value is
  // ignored. A later match replaces an earlier one.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].type != Value::Type::Atom) continue;
    if (auto section = parse_body_section(items[i].text()); section && match(*section)) {
      found = &items[i + 1];
    }
  }
  return found;
}

const Value* fetch_item(const Response& fetch, std::string_view key) {
  if (fetch.values.empty() || !fetch.values[0].is_list()) return nullptr;
  const auto items = fetch.values[0].items();
  const Value* found = nullptr;
  // In steps of two, so a value that happens to spell the key is not taken for a name.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].type == Value::Type::Atom && text::ascii_iequals(items[i].text(), key))
      found = &items[i + 1];
  }
  return found;
}

}  // namespace ostrakon::imap
