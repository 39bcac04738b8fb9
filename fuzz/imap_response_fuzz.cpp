// The response reader over arbitrary server bytes: framing in uneven chunks,
// parsing each framed response, and reading FETCH data, UID sets, UIDPLUS
// codes and part ids from it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/client.h"
#include "imap/decode.h"
#include "imap/part_id.h"
#include "imap/response.h"
#include "imap/response_codes.h"
#include "imap/uid_set.h"

using namespace ostrakon::imap;

namespace {

// Every text of the response read as a UID set and as a part id; no reader
// keeps more UIDs than it is allowed.
void read_uids(const Response& r) {
  constexpr size_t kMost = 4096;
  if (moved_uids(r, kMost).size() > kMost) __builtin_trap();
  (void)appended_uid(r);
  if (expand_uid_set(r.code_arg, kMost).size() > kMost) __builtin_trap();
  for (const Value& v : r.values) {
    if (!v.has_text()) continue;
    const std::string_view t = v.text();
    if (auto ranges = parse_uid_set(t)) {
      auto uids = vanished_uids(*ranges, static_cast<uint32_t>(r.number), kMost);
      if (uids && uids->size() > kMost) __builtin_trap();
    }
    if (valid_part_id(t) &&
        part_path(t).size() != static_cast<size_t>(std::count(t.begin(), t.end(), '.')) + 1) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  Framer framer;
  size_t start = 0;
  size_t have = 0;
  // Chunk sizes come from the input so the fuzzer explores resumption.
  const size_t step = size > 0 ? (data[0] % 13) + 1 : 1;
  try {
    while (start < all.size()) {
      have = std::min(all.size(), have + step);
      auto n = framer.scan(all.substr(start, have - start));
      if (!n) {
        if (have == all.size()) break;
        continue;
      }
      std::string_view bytes = all.substr(start, *n);
      start += *n;
      if (have < start) have = start;
      try {
        Response r = parse_response(bytes);
        if (r.word == "FETCH") {
          (void)to_fetched_envelope(r);
          (void)to_flag_change(r);
          if (const Value* b = fetch_item(r, "BODYSTRUCTURE")) (void)has_attachments(*b);
        }
        read_uids(r);
        (void)r.status_text();
      } catch (const ParseError&) {
      }
    }
  } catch (const ParseError&) {
  }
  return 0;
}
