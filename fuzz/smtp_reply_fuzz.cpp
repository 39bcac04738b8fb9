// Server replies into the pinned session's reply reader, and message bytes
// into the DATA payload builder, whose output must always be well framed.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "error/core_error.h"
#include "smtp/pinned.h"

namespace {

using namespace ostrakon::smtp::pinned;

class BytesLines : public LineSource {
 public:
  explicit BytesLines(std::string_view bytes) {
    size_t start = 0;
    while (start < bytes.size()) {
      size_t lf = bytes.find('\n', start);
      size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
      lines_.emplace_back(bytes.substr(start, end - start));
      start = end;
    }
  }
  std::optional<std::string> next_line() override {
    if (lines_.empty()) return std::nullopt;
    std::string l = std::move(lines_.front());
    lines_.pop_front();
    return l;
  }

 private:
  std::deque<std::string> lines_;
};

void check_payload(std::string_view raw) {
  const std::string out = prepare_data(raw);
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) std::abort();
  bool line_start = true;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\r' && (i + 1 >= out.size() || out[i + 1] != '\n')) std::abort();
    if (c == '\n' && (i == 0 || out[i - 1] != '\r')) std::abort();
    // A line starting with one dot alone would end the data early.
    if (line_start && c == '.' && (i + 1 >= out.size() || out[i + 1] != '.')) std::abort();
    if (line_start && c == '.') ++i;
    line_start = c == '\n';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BytesLines lines(bytes);
  try {
    while (true) {
      Reply r = read_reply(lines);
      if (r.code > 999) std::abort();
    }
  } catch (const ostrakon::CoreError&) {
  }
  check_payload(bytes);
  return 0;
}
