// The search field's language: free terms (prefix-matched through the
// full-text index) and the operators from:, to:, subject:, in:,
// has:attachment, is:unread and is:flagged. Parsing never fails; the FTS5
// expression it builds is always valid, whatever the user typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace ostrakon::search {

struct ParsedQuery {
  // In input order, exactly as typed (double quotes included).
  std::vector<std::string> terms;
  // The last from:, to:, subject: and in: values; from, to and in_folder
  // lower-cased, subject as typed.
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  // Parsed but not applied: search covers every folder.
  std::optional<std::string> in_folder;
  bool has_attachment = false;
  bool is_unread = false;
  bool is_flagged = false;

  friend bool operator==(const ParsedQuery&, const ParsedQuery&) = default;
};

// Splits at Unicode white space outside double quotes (an unbalanced quote
// runs to the end), then reads each token as an operator or a free term.
ParsedQuery parse(std::string_view text);

// The FTS5 match expression for the free terms and, with them, the subject
// phrase; absent when there is no free term. Each term becomes a quoted
// phrase whose last token is a prefix, the subject a whole-token phrase in
// the subject column; the pieces are ANDed. ё and Ё are written as е and
// Е, as the index holds them.
std::optional<std::string> fts_expression(const ParsedQuery& query);

// The conditions tested in memory: from (From addresses), to (To and Cc
// addresses), attachments, unread, flagged, and the subject as a substring
// when there is no free term.
bool passes_filters(const Message& message, const ParsedQuery& query);

}  // namespace ostrakon::search
