/*
 * Splits a code's argument at its spaces and reads the UIDs behind the leading UIDVALIDITY, which
 * is skipped unread. An argument that does not fit gives an empty result rather than a ParseError.
 */
#include "imap/response_codes.h"

#include <charconv>
#include <string_view>

#include "imap/uid_set.h"

namespace ostrakon::imap {

std::vector<MovedUid> moved_uids(const Response& r, size_t most) {
  if (r.code != "COPYUID") return {};
  const std::string_view arg = r.code_arg;
  const auto first = arg.find(' ');
  const auto second = first == arg.npos ? arg.npos : arg.find(' ', first + 1);
  if (second == arg.npos) return {};
  const auto from = expand_uid_set(arg.substr(first + 1, second - first - 1), most);
  const auto to = expand_uid_set(arg.substr(second + 1), most);
  // A refused set also comes back empty. Pairing is by position: 304,319:320 with 3956:3958 gives
  // 304 to 3956, 319 to 3957, 320 to 3958.
  if (from.empty() || from.size() != to.size()) return {};
  std::vector<MovedUid> out;
  for (size_t i = 0; i < from.size(); ++i) out.push_back({from[i], to[i]});
  return out;
}

std::optional<uint32_t> appended_uid(const Response& done) {
  if (done.code != "APPENDUID") return std::nullopt;
  const std::string_view arg = done.code_arg;
  const auto sp = arg.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  const std::string_view digits = arg.substr(sp + 1);
  uint32_t uid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  // from_chars stops at the first non-digit, so "3955:3956" is caught by the end check.
  if (ec != std::errc() || end != digits.data() + digits.size() || uid == 0) return std::nullopt;
  return uid;
}

}  // namespace ostrakon::imap
