// The one HTTPS client of the program (update check, feedback, the cloud
// account): a fresh libcurl handle per request, https only, peer verified
// with TLS 1.2 or later, no redirect unless the caller allows some, and a cap
// on the body bytes actually delivered, so a peer's announced length never
// decides how much is held in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostrakon::net {

// One part of a multipart/form-data body, sent in the order given.
struct FormPart {
  std::string name;
  std::string data;
  // Set for a file part (its file name); absent for a plain field.
  std::optional<std::string> filename;
  // The part's Content-Type; absent leaves libcurl's default.
  std::optional<std::string> content_type;
};

struct HttpsRequest {
  std::string method = "GET";
  // Must start with "https://"; anything else fails before a connection.
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // A multipart/form-data body when not empty (method is then POST).
  std::vector<FormPart> form;
  // A body sent as given (its Content-Type is the caller's header); absent
  // sends none. Not combined with `form`.
  std::optional<std::string> body;
  // 0: a 3xx is answered as it stands. Followed redirects stay on https.
  long max_redirects = 0;
  std::string user_agent = "Ostrakon";
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // More delivered body bytes than this fail the request ("response body
  // exceeds N bytes").
  size_t body_cap = 1 << 20;
  // When false the body is not kept (and not capped).
  bool keep_body = true;
  // Trust only this CA bundle; absent: the test seam, else the system store.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// A failed request. status() is set when a status line had arrived before
// the failure (the body could not be read); otherwise nothing was answered.
class HttpsError : public std::runtime_error {
 public:
  HttpsError(const std::string& message, std::optional<long> status)
      : std::runtime_error(message), status_(status) {}
  std::optional<long> status() const { return status_; }

 private:
  std::optional<long> status_;
};

// libcurl refused one of the request's options (a value out of its range):
// nothing was sent.
class HttpsOptionError : public HttpsError {
 public:
  explicit HttpsOptionError(const std::string& message) : HttpsError(message, std::nullopt) {}
};

// Blocks until the whole answer arrived, failed or timed out. Throws
// HttpsError; the texts never carry header values.
HttpsResponse https_request(const HttpsRequest& request);

// "503 Service Unavailable"; a code IANA does not name: "299 <unknown status
// code>".
std::string status_text(long status);

// For tests: trust this CA bundle in every request that names none. nullopt
// goes back to the system store.
void set_test_ca_file(std::optional<std::filesystem::path> pem_file);

}  // namespace ostrakon::net
