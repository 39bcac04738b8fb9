/*
 * Turns a typed search line into filters and free terms, builds a full-text expression from them,
 * and tests single messages against the filters. parse cuts the text at white space outside quotes
 * and sorts the tokens into a ParsedQuery, which fts_expression and passes_filters then read. The
 * two share the subject: with terms present it goes into the expression, otherwise passes_filters
 * compares it. Neither of them reads in_folder, so that condition is left to the caller.
 */
#include "search/query.h"

#include <algorithm>

#include <unicode/utf8.h>

#include "identity/normalize.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace ostrakon::search {
namespace {

using identity::lower_case;

std::vector<std::string> split_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT indexes with int32_t, so text beyond INT32_MAX bytes is ignored.
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    // The interface only sends valid UTF-8; stray bytes become U+FFFD so
    // that every token is valid text for the index.
    if (cp < 0) cp = 0xFFFD;
    if (cp == '"') {
      quoted = !quoted;
      // The quote stays in the token, so that "from:ann" typed inside quotes gets the key "from
      // with its leading quote, matches no filter and remains a term. An unclosed quote runs to
      // the end of the text.
      current += '"';
    } else if (!quoted && identity::is_white_space(static_cast<char32_t>(cp))) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      char buf[U8_MAX_LENGTH];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, cp);
      current.append(buf, static_cast<size_t>(len));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::string_view strip_outer_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// The inside of an FTS5 phrase: no double quote (so the phrase cannot be
// closed early) and no NUL, which FTS5 refuses inside a string; ё as е, as
// the index holds it.
std::string phrase_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') continue;
    out += c == '\0' ? ' ' : c;
  }
  text::fold_yo(out);
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

bool any_address_contains(const std::vector<Address>& list, const std::string& needle) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Address& a) { return contains(lower_case(a.address), needle); });
}

bool has_flag(const Message& m, Flag f) {
  return std::find(m.flags.begin(), m.flags.end(), f) != m.flags.end();
}

}  // namespace

ParsedQuery parse(std::string_view text) {
  ParsedQuery q;
  for (auto& token : split_tokens(text)) {
    size_t colon = token.find(':');
    // Only the first colon splits, so subject:re: plan gives the value re: and a separate term
    // plan. A repeated key overwrites the earlier value.
    if (colon == std::string::npos) {
      q.terms.push_back(std::move(token));
      continue;
    }
    const std::string key = lower_case(std::string_view(token).substr(0, colon));
    const std::string_view value = strip_outer_quotes(std::string_view(token).substr(colon + 1));
    if (key == "from") {
      q.from = lower_case(value);
    } else if (key == "to") {
      q.to = lower_case(value);
    } else if (key == "subject") {
      q.subject = std::string(value);
    } else if (key == "in") {
      q.in_folder = lower_case(value);
    } else if (key == "has" && text::ascii_iequals(value, "attachment")) {
      q.has_attachment = true;
    } else if (key == "is" && text::ascii_iequals(value, "unread")) {
      q.is_unread = true;
    } else if (key == "is" && text::ascii_iequals(value, "flagged")) {
      q.is_flagged = true;
    } else {
      // An unknown key or value, as in 10:30 or is:old, is searched for as the whole token.
      q.terms.push_back(std::move(token));
    }
  }
  return q;
}

std::optional<std::string> fts_expression(const ParsedQuery& q) {
  if (q.terms.empty()) return std::nullopt;
  std::string out;
  for (const auto& term : q.terms) {
    if (!out.empty()) out += ' ';
    out += '"';
    out += phrase_text(term);
    // The star after the closing quote makes it a prefix search: terms hel and wor with subject
    // plan give "hel"* "wor"* subject:"plan", which FTS5 joins with an implicit AND.
    out += "\"*";
  }
  if (q.subject) {
    out += " subject:\"";
    out += phrase_text(*q.subject);
    out += '"';
  }
  return out;
}

bool passes_filters(const Message& m, const ParsedQuery& q) {
  if (q.from && !any_address_contains(m.from, *q.from)) return false;
  if (q.to && !any_address_contains(m.to, *q.to) && !any_address_contains(m.cc, *q.to)) {
    return false;
  }
  if (q.has_attachment && !m.has_attachments) return false;
  if (q.is_unread && has_flag(m, Flag::Seen)) return false;
  if (q.is_flagged && !has_flag(m, Flag::Flagged)) return false;
  if (q.subject && q.terms.empty() &&
      !contains(lower_case(m.subject.value_or("")), lower_case(*q.subject))) {
    return false;
  }
  return true;
}

}  // namespace ostrakon::search
