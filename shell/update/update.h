// The update check: one HTTPS GET of "/version.json" on the update server,
// the manifest it answers, and whether that version is newer than ours.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrakon::update {

// The manifest: {"version": "...", "url": "..."} or ["version", "url"];
// other keys are ignored, a missing or repeated one is refused.
struct VersionManifest {
  std::string version;
  std::string url;
};

// The answer when a newer version exists, copied from the manifest.
struct UpdateInfo {
  std::string version;
  std::string url;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// Bodies above this are not a manifest.
inline constexpr size_t kMaxManifestBytes = 64 * 1024;
inline constexpr long kMaxRedirects = 10;

// Throws json::Error with the reader's text.
VersionManifest read_manifest(std::string_view body);

// {"version":…,"url":…}.
std::string to_json_text(const UpdateInfo& info);

struct UpdateConfig {
  // "https://host[:port]" without the path; nullopt: no server configured.
  std::optional<std::string> base;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Trust only this CA bundle (tests); nullopt: the system store.
  std::optional<std::filesystem::path> ca_file;
};

// The build's configuration.
UpdateConfig default_update_config();

// what() is the whole text the command answers, "update-check: …".
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// nullopt when the served version is not newer than kCurrentVersion (or not
// a semantic version). Throws UpdateError.
std::optional<UpdateInfo> check(const UpdateConfig& config);

}  // namespace ostrakon::update
