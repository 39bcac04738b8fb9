// Arbitrary bytes through the JSON reader and every command input record:
// each either gives a record or throws json::Error, nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/inputs.h"

namespace {

template <typename F>
void read_or_error(const ostrakon::json::Value& v, F read) {
  try {
    read(v);
  } catch (const ostrakon::json::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrakon;
  ostrakon::json::Value doc;
  try {
    doc = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const json::Error&) {
    return 0;
  }
  read_or_error(doc, core::add_account_input_from_json);
  read_or_error(doc, core::update_account_input_from_json);
  read_or_error(doc, core::draft_address_input_from_json);
  read_or_error(doc,
                [](const json::Value& v) { return core::draft_attachment_input_from_json(v); });
  read_or_error(doc, [](const json::Value& v) { return core::draft_input_from_json(v); });
  // The moving reader last: it may leave the document emptied.
  read_or_error(doc,
                [](const json::Value& v) { return core::draft_input_from_json(json::Value(v)); });
  return 0;
}
