/*
 * Performs one blocking HTTPS request with libcurl and returns its status and body, or throws.
 * https_request sets the options of a fresh handle, builds the headers and an optional form, then
 * runs the transfer, during which libcurl hands body chunks to write_body through a Sink on the
 * stack. An HTTP error status such as 404 is an ordinary response; transport failures and an
 * oversized body throw HttpsError, and a rejected option throws HttpsOptionError. Calls share the
 * test CA path, guarded by a mutex, and libcurl's one-time initialisation.
 */
#include "net/https.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "text/ascii.h"

namespace ostrakon::net {

namespace {

std::mutex g_test_ca_mutex;
std::optional<std::filesystem::path> g_test_ca_file;

// Returns a copy made under the lock, so a request keeps its path even if another thread replaces
// the setting meanwhile.
std::optional<std::filesystem::path> test_ca_file() {
  std::lock_guard lock(g_test_ca_mutex);
  return g_test_ca_file;
}

// Global initialisation must come before the first handle; call_once makes concurrent first
// requests wait until it has finished.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Links write_body to the running request. It points at the response body, so both must outlive
// curl_easy_perform.
struct Sink {
  std::string* body = nullptr;
  size_t cap = 0;
  bool keep = true;
  bool over_cap = false;
};

// Called by libcurl for each chunk; returning anything other than the chunk's size aborts the
// transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A discarded body is reported as consumed, so the transfer goes on and the cap does not apply.
  if (!sink->keep) return n;
  // The body never grows past the cap, so the subtraction cannot wrap. With a cap of 10 and 8
  // bytes held, a chunk of 3 exceeds the 2 left: nothing of it is stored and the transfer stops.
  if (n > sink->cap - sink->body->size()) {
    sink->over_cap = true;
    return 0;  // libcurl aborts with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

void check(CURLcode rc, const char* what) {
  if (rc != CURLE_OK) throw HttpsOptionError(std::string("cannot set ") + what);
}

const char* reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

}  // namespace

// For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// Affects requests that read the setting afterwards; nullopt clears it.
void set_test_ca_file(std::optional<std::filesystem::path> pem_file) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca_file = std::move(pem_file);
}

HttpsResponse https_request(const HttpsRequest& request) {
  // Checked before any libcurl work; the scheme may be in any letter case.
  if (!text::ascii_istarts_with(request.url, "https://")) {
    throw HttpsError("only https:// addresses are allowed", std::nullopt);
  }
  ensure_curl_initialised();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw HttpsError("cannot create an HTTP client", std::nullopt);
  CURL* c = handle.get();

  HttpsResponse response;
  Sink sink{&response.body, request.body_cap, request.keep_body};
  char errbuf[CURL_ERROR_SIZE] = {0};

  check(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()), "the address");
  // Restricts the first request and, on the next line, every redirect target, so a redirect cannot
  // lead to plain http.
  check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"), "the protocols");
  check(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"), "the redirect protocols");
  // With 0 redirects allowed, a 3xx answer is returned as the response; with a positive limit,
  // exceeding it fails the transfer.
  check(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L),
        "redirects");
  check(curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects), "redirects");
  // A path the caller built is sent as built; "/../" is not folded away.
  check(curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L), "the path");
  check(curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str()), "the user agent");
  // curl_easy_setopt is variadic and reads a long here, so the cast must stay. This limit covers
  // the whole transfer, the next one the connection phase alone.
  check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())),
        "the time-out");
  check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count())),
        "the time-out");
  // Keeps libcurl from using signals for time-outs, which would disturb other threads.
  check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "signals");
  // This is the lowest version accepted; newer ones can still be negotiated.
  check(curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2), "the TLS version");
  // The first option checks the certificate chain, the second that the certificate matches the
  // host name; each is needed.
  check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L), "verification");
  check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L), "verification");
  check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf), "the error buffer");
  check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body), "the body sink");
  check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink), "the body sink");
  // The request's own CA file wins over the test one; with neither, libcurl's defaults stay in
  // force.
  std::optional<std::filesystem::path> ca = request.ca_file ? request.ca_file : test_ca_file();
  std::string ca_text;
  if (ca) {
    ca_text = ca->string();
    check(curl_easy_setopt(c, CURLOPT_CAINFO, ca_text.c_str()), "the CA file");
    // Clears the default directory, so certificates there are not accepted beside the given file.
    check(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr), "the CA path");
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    // Append returns the list's head, usually the pointer already held. Releasing before the reset
    // keeps unique_ptr from freeing the list it is about to own, and on failure the old list is
    // still owned and freed.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) throw HttpsError("cannot build the request headers", std::nullopt);
    headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // An empty POST goes out without libcurl's form content type.
  if (request.method == "POST" && !request.body && request.form.empty())
    add_header("Content-Type:");
  // A body is sent at once; waiting for "100 Continue" only adds a round
  // trip (or a one-second stall with servers that never send it).
  add_header("Expect:");
  // libcurl keeps the pointer without copying the list, so it is set once complete and must live
  // through the transfer.
  check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()), "the headers");

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(c));
    if (!mime) throw HttpsError("cannot build the form", std::nullopt);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      // The length is passed explicitly, so part data may contain zero bytes. The first failing
      // step ends the chain, and the unique_ptr frees the partly built form.
      if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
          curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK ||
          (part.filename && curl_mime_filename(p, part.filename->c_str()) != CURLE_OK) ||
          (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK)) {
        throw HttpsError("cannot build the form", std::nullopt);
      }
    }
    check(curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get()), "the form");
  }
  if (request.body) {
    // Without an explicit size libcurl would measure the body with strlen and stop at a zero byte.
    // The bytes are not copied, so the request must stay alive during the transfer.
    check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body->size())),
          "the body");
    check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data()), "the body");
  } else if (request.method == "POST" && !mime) {
    // An empty POST still says "Content-Length: 0"; some servers insist.
    check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}), "the body");
    check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, ""), "the body");
  }
  // GET is libcurl's default and a form already implies POST. For other cases this replaces just
  // the method word; how the body is sent was settled above.
  if (request.method != "GET" && !(request.method == "POST" && mime)) {
    check(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()), "the method");
  }

  const CURLcode rc = curl_easy_perform(c);
  // Stays 0 when no response arrived, for example after a refused connection.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string text;
    // Tested first, because libcurl itself would report the abort from write_body as a mere write
    // error.
    if (sink.over_cap) {
      text = "response body exceeds " + std::to_string(request.body_cap) + " bytes";
    } else {
      text = curl_easy_strerror(rc);
      if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
    }
    // The status is passed on if a response had begun: a 200 answer over the cap throws with 200,
    // a failed connection with nullopt.
    throw HttpsError(text, status > 0 ? std::optional<long>(status) : std::nullopt);
  }
  response.status = status;
  return response;
}

}  // namespace ostrakon::net
