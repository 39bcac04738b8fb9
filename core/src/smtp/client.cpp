#include "smtp/client.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "smtp/pinned.h"
#include "text/ascii.h"

namespace ostrakon::smtp {
namespace {

// Only PLAIN and LOGIN: nothing else may carry the password.
constexpr const char* kLoginOptions = "AUTH=PLAIN;AUTH=LOGIN";
// The URL path is the EHLO name.
constexpr const char* kEhloPath = "/localhost";

std::mutex g_test_ca_mutex;
std::optional<std::filesystem::path> g_test_ca_file;

std::optional<std::filesystem::path> test_ca_file() {
  std::lock_guard lock(g_test_ca_mutex);
  return g_test_ca_file;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CoreError smtp_error(Origin origin, std::string detail) {
  auto e = CoreError::invalid_argument(std::move(detail));
  e.with_origin(origin);
  return e;
}

// Adds the server's host to what a submission raised.
template <class F>
void at_host(const std::string& host, F&& f) {
  try {
    f();
  } catch (CoreError& e) {
    if (!e.target()) e.with_target(host);
    throw;
  }
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// What the dialogue showed, learnt from libcurl's debug callback. Command
// lines are only looked at for their verb: the AUTH lines carry the
// credentials and nothing of them is kept.
struct Dialogue {
  bool in_ehlo = false;
  std::string offered_auth;  // mechanisms of the last EHLO's AUTH line
  bool auth_sent = false;
  bool auth_missing = false;  // set when the dialogue reached MAIL/NOOP unauthenticated
  bool noop_sent = false;
  int noop_code = 0;
  std::string last_refusal;  // the last reply line with a 4xx or 5xx code
  std::string last_verb;     // of the command sent last
  std::string pending;       // a reply line split over two callbacks
  // The end of the message data: the 354 that invited it, then the verdict.
  // libcurl reads that verdict and goes straight on to QUIT inside the same
  // transfer, waiting for its reply; the submission is told here instead.
  const SmtpTransport::Accepted* on_accepted = nullptr;
  bool data_invited = false;
  bool accepted = false;
  // When QUIT went out. libcurl waits for its reply as long as for any other
  // (library_reply); the progress callback cuts that wait to quit_reply.
  std::optional<std::chrono::steady_clock::time_point> quit_sent_at;
  std::chrono::milliseconds quit_reply{0};
  std::exception_ptr accepted_failure;  // what the hook threw, for after the transfer

  void on_command(std::string_view line) {
    std::string verb = text::ascii_upper(line.substr(0, line.find_first_of(" \r\n")));
    if (!in_auth_exchange()) last_verb = verb;
    if (verb == "EHLO") {
      in_ehlo = true;
      offered_auth.clear();
    } else if (verb == "AUTH") {
      auth_sent = true;
    } else if (verb == "NOOP") {
      noop_sent = true;
    } else if (verb == "QUIT" && !quit_sent_at && !in_auth_exchange()) {
      quit_sent_at = std::chrono::steady_clock::now();
    }
  }

  // The lines of an AUTH exchange after the AUTH command are credentials, not
  // commands.
  bool in_auth_exchange() const { return last_verb == "AUTH" && !auth_done; }
  bool auth_done = false;

  void on_reply_bytes(std::string_view bytes) {
    pending.append(bytes);
    size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      on_reply_line(line);
    }
  }

  void on_reply_line(std::string_view line) {
    const bool last = line.size() < 4 || line[3] != '-';
    if (last && !line.empty() && (line[0] == '4' || line[0] == '5')) last_refusal = line;
    if (last && data_invited && !accepted && !line.empty() && line[0] == '2') {
      accepted = true;
      if (on_accepted && *on_accepted) {
        try {
          (*on_accepted)();
        } catch (...) {
          accepted_failure = std::current_exception();
        }
      }
    }
    if (last && last_verb == "DATA" && line.starts_with("354")) data_invited = true;
    if (last && last_verb == "AUTH" && !line.empty() && line[0] != '3') auth_done = true;
    if (in_ehlo) {
      std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view{};
      if (offered_auth.empty() && text::ascii_upper(text.substr(0, 5)) == "AUTH ") {
        offered_auth = std::string(text.substr(5));
      }
      if (last) in_ehlo = false;
    } else if (noop_sent && last && noop_code == 0 && line.size() >= 3) {
      noop_code = std::atoi(std::string(line.substr(0, 3)).c_str());
    }
  }
};

int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* d = static_cast<Dialogue*>(user);
  std::string_view bytes(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    d->on_command(bytes);
  } else if (type == CURLINFO_HEADER_IN) {
    d->on_reply_bytes(bytes);
  }
  return 0;
}

// libcurl calls it at least once a second, also while it blocks for the
// QUIT reply when it closes the connection; it ignores a failed QUIT.
int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* d = static_cast<Dialogue*>(user);
  if (d->quit_sent_at && std::chrono::steady_clock::now() - *d->quit_sent_at >= d->quit_reply)
    return 1;
  return 0;
}

// Runs after libcurl's connect phase (greeting, EHLO, STARTTLS, AUTH) and
// before MAIL FROM or the NOOP. libcurl skips AUTH when the server's EHLO
// lists no mechanism it knows and then carries on as if all were well; a
// submission without our credentials is not what the user configured.
int prereq_callback(void* user, char*, char*, int, int) {
  auto* d = static_cast<Dialogue*>(user);
  if (!d->auth_sent) {
    d->auth_missing = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

struct Upload {
  std::string_view raw;
  size_t offset = 0;
};

size_t read_callback(char* buffer, size_t size, size_t nitems, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t n = std::min(size * nitems, up->raw.size() - up->offset);
  std::memcpy(buffer, up->raw.data() + up->offset, n);
  up->offset += n;
  return n;
}

size_t discard_callback(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// The certificate failures among the TLS ones.
bool is_trust_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// libcurl's own wording: the detail of the error buffer when it has one.
// Certificate and handshake failures say "tls: " first, the word callers
// use to tell a certificate problem from others.
// A refusal from the server is quoted after libcurl's words, which give only
// the code.
std::string curl_failure_text(CURLcode rc, const char* errbuf, const Dialogue& d) {
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (is_tls_failure(rc)) return "tls: " + text;
  if (!d.last_refusal.empty()) text += " (server: " + d.last_refusal + ")";
  return text;
}

// What a failed transfer stands for. libcurl reports a refused MAIL, RCPT or
// DATA as a send or receive error; the dialogue shows it was a refusal, and
// its code whether it holds for good (5xx) or for now (4xx).
Origin curl_origin(CURLcode rc, const Dialogue& d) {
  const bool temporary = !d.last_refusal.empty() && d.last_refusal[0] == '4';
  const bool permanent = !d.last_refusal.empty() && d.last_refusal[0] == '5';
  if (is_trust_failure(rc)) return Origin::tls_trust;
  if (is_tls_failure(rc)) return Origin::protocol;
  switch (rc) {
    case CURLE_LOGIN_DENIED:
      return d.last_verb == "AUTH" && temporary ? Origin::server_refused : Origin::auth_refused;
    case CURLE_OPERATION_TIMEDOUT:
      return Origin::timeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      if (permanent) return Origin::refused_for_good;
      if (temporary) return Origin::server_refused;
      return rc == CURLE_WEIRD_SERVER_REPLY ? Origin::protocol : Origin::network;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
      return Origin::network;
    default:
      return Origin::none;
  }
}

std::string no_mechanism_text(const Dialogue& d) {
  return "server offers neither PLAIN nor LOGIN (offered: " + d.offered_auth + ")";
}

// A fresh easy handle with everything both the submission and the probe share.
std::unique_ptr<CURL, EasyDeleter> new_handle(const LibraryTransport& t, Dialogue& dialogue,
                                              char* errbuf) {
  ensure_curl_initialised();
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) throw smtp_error(Origin::none, "smtp: curl: cannot create a handle");
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto ca = test_ca_file()) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, t.login.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, t.password.c_str());
  curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, kLoginOptions);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(t.limits.library_reply.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.library_stall.count()));
  curl_easy_setopt(c, CURLOPT_CRLF, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);  // one connection per submission, QUIT at the end
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds the debug callback; nothing is printed
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, debug_callback);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &dialogue);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, prereq_callback);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &dialogue);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_callback);
  dialogue.quit_reply = t.limits.quit_reply;
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_callback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &dialogue);
  return h;
}

// The library road's reading of an address: the same refusals as the pinned
// session, in the library road's words.
std::optional<std::string> library_address_error(std::string_view address) {
  switch (envelope_address_fault(address)) {
    case AddressFault::None:
      return std::nullopt;
    case AddressFault::Empty:
      return "empty address";
    case AddressFault::ForbiddenCharacter:
      return "control character or angle bracket in " + smtp::quoted(address);
  }
  return std::nullopt;
}

void library_send(const LibraryTransport& t, const SmtpEnvelope& envelope, std::string_view raw,
                  const SmtpTransport::Accepted& accepted) {
  if (auto e = library_address_error(envelope.from)) {
    throw smtp_error(Origin::refused_for_good, "smtp: bad envelope-from: " + *e);
  }
  for (const auto& to : envelope.to) {
    if (auto e = library_address_error(to)) {
      throw smtp_error(Origin::refused_for_good, "smtp: bad envelope-to: " + *e);
    }
  }
  if (envelope.to.empty()) {
    throw smtp_error(Origin::refused_for_good, "smtp: envelope: missing destination address");
  }

  std::unique_ptr<curl_slist, SlistDeleter> rcpt;
  for (const auto& to : envelope.to) {
    curl_slist* next = curl_slist_append(rcpt.get(), to.c_str());
    if (!next) throw smtp_error(Origin::none, "smtp: envelope: out of memory");
    rcpt.release();
    rcpt.reset(next);
  }

  Dialogue dialogue;
  dialogue.on_accepted = &accepted;
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto h = new_handle(t, dialogue, errbuf);
  CURL* c = h.get();
  Upload upload{raw};
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, envelope.from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_callback);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(raw.size()));
  CURLcode rc = curl_easy_perform(c);
  if (dialogue.accepted_failure) std::rethrow_exception(dialogue.accepted_failure);
  // The server took the message; how the QUIT went changes nothing.
  if (dialogue.accepted) return;
  // No mechanism we allow can carry the password.
  if (dialogue.auth_missing) {
    throw smtp_error(Origin::auth_refused, "smtp: send failed: " + no_mechanism_text(dialogue));
  }
  if (rc != CURLE_OK) {
    // Every byte taken by the library and the last reply still the 354 that
    // invited the data: the end marker went out and no verdict came back.
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (upload.offset == raw.size() && code == 354) {
      throw smtp_error(
          curl_origin(rc, dialogue),
          fmt::format("{}: {}", kNoFinalReply, curl_failure_text(rc, errbuf, dialogue)));
    }
    throw smtp_error(curl_origin(rc, dialogue),
                     "smtp: send failed: " + curl_failure_text(rc, errbuf, dialogue));
  }
}

void library_verify(const LibraryTransport& t) {
  Dialogue dialogue;
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto h = new_handle(t, dialogue, errbuf);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
  CURLcode rc = curl_easy_perform(c);
  if (dialogue.auth_missing) {
    throw smtp_error(Origin::auth_refused, "smtp: verify failed: " + no_mechanism_text(dialogue));
  }
  if (dialogue.noop_sent) {
    // libcurl counts only 2xx as an answer; a 3xx still shows a live session.
    if (dialogue.noop_code >= 200 && dialogue.noop_code < 400) return;
    throw smtp_error(Origin::server_refused, "smtp: verify failed: not connected");
  }
  if (rc != CURLE_OK) {
    throw smtp_error(curl_origin(rc, dialogue),
                     "smtp: verify failed: " + curl_failure_text(rc, errbuf, dialogue));
  }
}

}  // namespace

void set_test_ca_file(std::optional<std::filesystem::path> pem_file) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca_file = std::move(pem_file);
}

bool SmtpClient::is_pin_mismatch(const CoreError& error) {
  return error.display().find("fingerprint mismatch") != std::string::npos;
}

LibraryTransport SmtpClient::build() const {
  ensure_curl_initialised();
  const char* setup_failed = nullptr;
  const char* scheme = nullptr;
  switch (security) {
    case Security::Tls:
      scheme = "smtps";
      setup_failed = "smtp: relay setup failed: ";
      break;
    case Security::StartTls:
      scheme = "smtp";
      setup_failed = "smtp: starttls setup failed: ";
      break;
    case Security::None:
      throw smtp_error(Origin::none, "plaintext SMTP disabled");
  }
  // The host goes through the URL parser as a host alone, so a "/", "@", "?"
  // or "#" in it is refused rather than turning into a path or a user name.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) throw smtp_error(Origin::none, std::string(setup_failed) + "out of memory");
  std::string url_host = host;
  if (url_host.find(':') != std::string::npos && url_host.front() != '[') {
    url_host = "[" + url_host + "]";
  }
  const std::string port_text = std::to_string(port);
  struct Part {
    CURLUPart part;
    const char* value;
  };
  const Part parts[] = {{CURLUPART_SCHEME, scheme},
                        {CURLUPART_HOST, url_host.c_str()},
                        {CURLUPART_PORT, port_text.c_str()},
                        {CURLUPART_PATH, kEhloPath}};
  for (const auto& p : parts) {
    CURLUcode uc = curl_url_set(url.get(), p.part, p.value, CURLU_NON_SUPPORT_SCHEME);
    if (uc != CURLUE_OK) {
      throw smtp_error(Origin::none, std::string(setup_failed) + curl_url_strerror(uc) + " (host " +
                                         smtp::quoted(host) + ")");
    }
  }
  char* text = nullptr;
  CURLUcode uc = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  if (uc != CURLUE_OK) {
    throw smtp_error(Origin::none, std::string(setup_failed) + curl_url_strerror(uc));
  }
  LibraryTransport t{text, login, password, limits};
  curl_free(text);
  return t;
}

void SmtpClient::send(const SmtpEnvelope& envelope, std::string_view raw,
                      const Accepted& accepted) {
  if (pinned_cert_sha256) {
    try {
      pinned::send(*this, *pinned_cert_sha256, envelope, raw, accepted);
      return;
    } catch (const CoreError& e) {
      if (!is_pin_mismatch(e)) throw;
      spdlog::warn(
          "smtp: сертификат submission не совпал с подтверждённым отпечатком ({}) — "
          "отправляем через системные корни",
          e.display());
    }
  }
  at_host(host, [&] {
    if (!transport) transport = build();
    library_send(*transport, envelope, raw, accepted);
  });
}

void SmtpClient::verify() {
  if (pinned_cert_sha256) {
    try {
      pinned::verify(*this, *pinned_cert_sha256);
      return;
    } catch (const CoreError& e) {
      if (!is_pin_mismatch(e)) throw;
      spdlog::warn(
          "smtp: сертификат submission не совпал с подтверждённым отпечатком ({}) — "
          "проверяем системными корнями",
          e.display());
    }
  }
  at_host(host, [&] { library_verify(build()); });
}

}  // namespace ostrakon::smtp
