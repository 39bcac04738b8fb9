// Feedback reports: the user's kind, text, optional reply address and up to
// five screenshots, posted as one multipart form to the feedback service.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::commands {

struct FeedbackImage {
  std::string name;
  std::string mime;
  std::string data_b64;
};

inline constexpr size_t kMaxFeedbackImages = 5;
inline constexpr size_t kMaxFeedbackImageBytes = 10'485'760;

struct FeedbackConfig {
  // "https://host[:port]"; any of the three absent: not configured.
  std::optional<std::string> base;
  std::optional<std::string> client_id;
  std::optional<std::string> client_key;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::optional<std::filesystem::path> ca_file;
};

// The build's configuration.
FeedbackConfig default_feedback_config();

// An RFC 9110 media type: token "/" token, optionally followed by
// "; name=value" parameters (token or quoted-string values). Nothing else
// is let into a part header.
bool is_valid_media_type(std::string_view text);

// nullopt when the service accepted the report, else the error code
// ("feedback-not-configured", "feedback-too-many-images", …). Nothing is
// sent unless every image checks out.
std::optional<std::string> submit_feedback(const FeedbackConfig& config, const std::string& kind,
                                           const std::string& text,
                                           const std::optional<std::string>& email,
                                           const std::vector<FeedbackImage>& images);

}  // namespace ostrakon::commands
