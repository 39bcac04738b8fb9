/*
 * Checks a feedback report and posts it as one multipart form. submit_feedback goes through the
 * configuration, the image count and then each image's data, size and media type, and stops at the
 * first failure, before any request is made. The small scanners at the top serve
 * is_valid_media_type: each takes a position in the text and returns the one after what it
 * matched.
 */
#include "commands/feedback.h"

#include "build_config.h"
#include "net/https.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace ostrakon::commands {

namespace {

// Explicit ranges keep the test independent of the locale, and bytes outside ASCII are refused.
bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns `i` unchanged when no token starts there, which is how callers detect an empty token.
size_t token_end(std::string_view s, size_t i) {
  while (i < s.size() && is_tchar(s[i])) ++i;
  return i;
}

size_t skip_ows(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// End of a quoted-string starting at s[i] == '"', or npos.
size_t quoted_end(std::string_view s, size_t i) {
  // The first step passes the opening quote: for `"a"` starting at 0 the result is 3, just after
  // the closing one.
  for (++i; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    // The byte after a backslash is consumed here, so an escaped quote does not end the string. A
    // backslash at the very end is an error.
    if (c == '\\') {
      if (++i >= s.size()) return std::string_view::npos;
      const unsigned char q = static_cast<unsigned char>(s[i]);
      if (!(q == '\t' || (q >= 0x20 && q != 0x7f))) return std::string_view::npos;
      continue;
    }
    // Refuses CR, LF and other control bytes except tab. Because of the unsigned cast, bytes from
    // 0x80 up pass.
    if (!(c == '\t' || (c >= 0x20 && c != 0x7f))) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// An empty build constant counts as not set. `v` must not be null.
std::optional<std::string> config_value(const char* v) {
  if (std::string_view(v).empty()) return std::nullopt;
  return std::string(v);
}

}  // namespace

FeedbackConfig default_feedback_config() {
  FeedbackConfig c;
  c.base = config_value(build_config::kFeedbackUrl);
  c.client_id = config_value(build_config::kFeedbackClientId);
  c.client_key = config_value(build_config::kFeedbackClientKey);
  return c;
}

// For "image/png" the type ends at 5, the subtype runs from 6 to 9, and 9 is the length, so it
// passes.
bool is_valid_media_type(std::string_view s) {
  size_t i = token_end(s, 0);
  if (i == 0 || i >= s.size() || s[i] != '/') return false;
  const size_t sub = i + 1;
  i = token_end(s, sub);
  if (i == sub) return false;
  for (;;) {
    i = skip_ows(s, i);
    // Trailing blanks are accepted, but a trailing semicolon is not: "image/png;" fails below on
    // its empty parameter name. No blanks are allowed around the equals sign.
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    i = skip_ows(s, i + 1);
    const size_t name = i;
    i = token_end(s, i);
    if (i == name || i >= s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      i = quoted_end(s, i);
      if (i == std::string_view::npos) return false;
    } else {
      const size_t value = i;
      i = token_end(s, i);
      if (i == value) return false;
    }
  }
}

std::optional<std::string> submit_feedback(const FeedbackConfig& config, const std::string& kind,
                                           const std::string& text,
                                           const std::optional<std::string>& email,
                                           const std::vector<FeedbackImage>& images) {
  if (!config.base || !config.client_id || !config.client_key) return "feedback-not-configured";
  if (images.size() > kMaxFeedbackImages) return "feedback-too-many-images";

  std::vector<net::FormPart> form;
  form.push_back({"type", kind, std::nullopt, std::nullopt});
  form.push_back({"text", text, std::nullopt, std::nullopt});
  // Trimming only decides whether the field is sent; the address itself goes out as given.
  if (email && !text::trim_white_space(*email).empty()) {
    form.push_back({"email", *email, std::nullopt, std::nullopt});
  }
  for (const auto& image : images) {
    std::string bytes;
    try {
      bytes = text::base64_decode(image.data_b64);
    } catch (const text::Base64Error&) {
      return "feedback-bad-image";
    }
    // The limit applies to the decoded bytes, not to the longer base64 text, and an image of
    // exactly the limit passes.
    if (bytes.size() > kMaxFeedbackImageBytes) return "feedback-image-too-large";
    if (!is_valid_media_type(image.mime)) return "feedback-bad-image";
    // libcurl percent-encodes '"', CR and LF in the file name, so a name
    // stays inside its one header line.
    form.push_back({"files", std::move(bytes), image.name, image.mime});
  }

  std::string base = *config.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpsRequest request;
  request.method = "POST";
  request.url = base + "/api/v1/feedback";
  request.headers = {{"X-Client-Id", *config.client_id}, {"X-Client-Key", *config.client_key}};
  request.form = std::move(form);
  // A redirect would carry the key and the screenshots to another host.
  request.max_redirects = 0;
  request.keep_body = false;
  request.timeout = config.timeout;
  request.ca_file = config.ca_file;
  net::HttpsResponse response;
  try {
    response = net::https_request(request);
  } catch (const net::HttpsError& e) {
    // The exchange can fail after a status has arrived, and that status then decides: 500 is a
    // server error, 204 counts as accepted. Without one it is a network error.
    if (e.status() && (*e.status() < 200 || *e.status() > 299)) return "feedback-server-error";
    if (e.status()) return std::nullopt;  // accepted; the body is not read
    return "feedback-network-error";
  }
  if (response.status < 200 || response.status > 299) return "feedback-server-error";
  return std::nullopt;
}

}  // namespace ostrakon::commands
