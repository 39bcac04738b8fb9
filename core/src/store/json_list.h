// The JSON list columns (addresses, flags, keywords, references,
// capabilities): written compact, read leniently so that one damaged column
// never hides a row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace ostrakon::store {

std::string json_vec(const std::vector<Address>& list);
std::string json_vec(const std::vector<Flag>& list);
std::string json_vec(const std::vector<std::string>& list);

// An empty text or "[]" is an empty list without parsing; a text that does
// not parse as a list of the element type reads as an empty list, with a
// logged warning when `warn` is set (message lists).
std::vector<Address> parse_addresses(std::string_view text, bool warn = true);
std::vector<Flag> parse_flags(std::string_view text, bool warn = true);
std::vector<std::string> parse_strings(std::string_view text, bool warn = true);

// Ids as one JSON array text, bound as a single parameter to
// `IN (SELECT value FROM json_each(?N))` whatever the list's length.
template <typename IdT>
std::string json_ids(const std::vector<IdT>& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const auto& id : ids) texts.push_back(id.text());
  return json_vec(texts);
}

}  // namespace ostrakon::store
