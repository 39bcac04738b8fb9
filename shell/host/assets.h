// The embedded interface: every file of the built interface under its key
// ("/index.html"), Brotli-compressed, compiled into the executable.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrakon::host {

struct Asset {
  std::string_view key;
  std::string_view mime;
  std::span<const unsigned char> brotli;
  size_t size = 0;  // uncompressed
};

// The whole table (generated at build time).
std::span<const Asset> asset_table();

// The base64 SHA-256 of the interface's message-frame script, as its build
// wrote it beside the built files (generated with the table); empty when the
// interface has no such script.
std::string_view interface_frame_hash();

// Exact key only.
const Asset* find_asset(std::string_view key);

// The asset a request path is served from: the path as is, then + ".html",
// then + "/index.html", else the entry page (logged "asset not found: {}").
// Null only when the table has no entry page.
const Asset* lookup_asset(std::string_view path);

// The asset's bytes; none when they do not decode to the recorded size.
std::optional<std::string> decompress(const Asset& asset);

// The content-security policy every served page carries. `frame_hashes` are
// the base64 SHA-256 of the inline scripts sandboxed frames may run (the
// message frame's); none: scripts from the table only.
std::string content_security_policy(std::span<const std::string> frame_hashes);

}  // namespace ostrakon::host
