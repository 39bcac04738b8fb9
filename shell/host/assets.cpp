/*
 * Turns a request path into a table entry, unpacks that entry and builds the policy string for
 * served pages. Lookups scan the table in order and hand out pointers into it.
 */
#include "host/assets.h"

#include <brotli/decode.h>

#include "log/log.h"

namespace ostrakon::host {

const Asset* find_asset(std::string_view key) {
  for (const Asset& a : asset_table())
    if (a.key == key) return &a;
  return nullptr;
}

const Asset* lookup_asset(std::string_view path) {
  if (const Asset* a = find_asset(path)) return a;
  std::string p(path);
  if (const Asset* a = find_asset(p + ".html")) return a;
  // For "/help/" the keys tried are "/help/", "/help/.html" and "/help/index.html"; "/" becomes
  // empty here and so reaches "/index.html" with no warning.
  std::string dir = p;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (const Asset* a = find_asset(dir + "/index.html")) return a;
  log::target("ostrakon_shell")->warn("asset not found: {}", path);
  return find_asset("/index.html");
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written, so output shorter than
  // recorded is caught too.
  size_t size = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size)
    return std::nullopt;
  return out;
}

std::string content_security_policy(std::span<const std::string> frame_hashes) {
  std::string script = "script-src 'self'";
  for (const std::string& hash : frame_hashes) script += " 'sha256-" + hash + "'";
  return "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; " +
         script + "; connect-src 'self'; frame-src 'self'";
}

}  // namespace ostrakon::host
