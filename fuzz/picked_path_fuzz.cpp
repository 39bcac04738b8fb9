// Picked paths: no accepted file URL yields a path holding NUL, and none
// names another host.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "attachment_files/attachment_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrakon;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& input : {text, "file://" + text}) {
    try {
      const std::string path = attachment_files::normalize_picked_path(input).string();
      const bool is_url = input.rfind("file://", 0) == 0;
      if (is_url && path.find('\0') != std::string::npos) std::abort();
      if (is_url && (path.empty() || path[0] != '/')) std::abort();
      if (is_url) {
        const auto slash = input.find('/', 7);
        std::string host = input.substr(7, slash == std::string::npos ? slash : slash - 7);
        std::string plain;
        for (size_t i = 0; i < host.size(); ++i) {
          if (host[i] == '%' && i + 2 < host.size() &&
              std::isxdigit(static_cast<unsigned char>(host[i + 1])) &&
              std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
            // Escapes are decoded before comparing, so %6Cocalhost counts as localhost.
            plain.push_back(static_cast<char>(std::stoi(host.substr(i + 1, 2), nullptr, 16)));
            i += 2;
          } else {
            plain.push_back(host[i]);
          }
        }
        for (char& c : plain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!plain.empty() && plain != "localhost") std::abort();
      }
    } catch (const attachment_files::AttachmentError&) {
    }
  }
  return 0;
}
