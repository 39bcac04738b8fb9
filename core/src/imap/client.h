// ImapClient: the engine's IMAP client over our TLS stream, behind
// ImapTransport. One client holds one account's connection settings and at
// most one logged-in session; one task uses it at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "imap/flag_change.h"
#include "imap/response.h"
#include "imap/transport.h"
#include "model/enums.h"
#include "net/tls_stream.h"

namespace ostrakon::imap {

class ImapFailure;
class Session;

// Time limits of a client. Exchanges without a limit of their own end after
// `inactivity` without a byte, so a half-open connection never hangs a loop.
struct ImapLimits {
  std::chrono::seconds connect{20};      // resolution and TCP connection
  std::chrono::seconds fetch{120};       // one FETCH exchange
  std::chrono::seconds inactivity{300};  // a wait that sees no byte at all
};
// A VANISHED range is expanded UID by UID; a select naming more UIDs than
// this is refused as a QRESYNC failure rather than exhausting memory, so the
// folder is resynchronised in full.
inline constexpr size_t kMaxVanishedExpansion = 4'000'000;

// The capability names the engine keeps, in this order.
inline constexpr std::string_view kKeptCapabilities[] = {
    "IMAP4rev1", "QRESYNC", "CONDSTORE", "IDLE", "NOTIFY", "SPECIAL-USE", "MOVE", "UIDPLUS"};

class ImapClient : public ImapTransport {
 public:
  ImapClient();
  ~ImapClient() override;
  ImapClient(ImapClient&&) noexcept;
  ImapClient& operator=(ImapClient&&) noexcept;

  // Connection settings, filled by the caller.
  std::string host;
  uint16_t port = 993;
  Security security = Security::Tls;
  std::string login;
  std::string password;
  std::optional<std::string> pinned_cert_sha256;  // absent: ordinary trust

  // What the last connect found.
  std::vector<std::string> capabilities;
  bool qresync_enabled = false;

  // Pollable handles (the account's wake and stop eventfds) that end an
  // idle_wait early. The wait is then abandoned: the session is dropped and
  // idle_wait returns NewData, so the loop's next pass connects afresh.
  std::vector<int> idle_interrupts;
  // A raised-once descriptor (the account loop's stop eventfd) that ends
  // every other wait of the client at once with "imap: stopped", dropping
  // the session; absent: only the limits end a wait.
  std::optional<int> stop_fd;

  // Tests shorten these; the program keeps the defaults.
  ImapLimits limits;

  bool has_session() const override { return session_ != nullptr; }

  std::vector<std::string> connect() override;
  std::vector<RawFolder> list_folders() override;
  SelectResult select(const std::string& path, const SelectMode& mode) override;
  std::vector<FetchedEnvelope> fetch_envelopes(const std::vector<uint32_t>& uids) override;
  std::vector<FlagChange> fetch_flag_changes(uint64_t modseq) override;
  std::vector<uint32_t> search_new_uids(uint32_t first_uid) override;
  std::vector<uint32_t> search_all_uids() override;
  std::vector<FlagChange> fetch_flags(const std::vector<uint32_t>& uids) override;
  std::string fetch_body(uint32_t uid) override;
  std::string fetch_part(uint32_t uid, const std::string& part_id) override;
  void store_flags(const std::vector<uint32_t>& uids, const std::vector<Flag>& flags,
                   StoreMode mode) override;
  MoveOutcome move_messages(const std::vector<uint32_t>& uids, const std::string& dest) override;
  bool expunge_exactly(const std::vector<uint32_t>& uids) override;
  std::vector<uint32_t> search_message_id(const std::string& message_id) override;
  void expunge(const std::string& path, const std::vector<uint32_t>& uids) override;
  std::optional<uint32_t> append(const std::string& path, const std::vector<Flag>& flags,
                                 const std::string& message) override;
  IdleOutcome idle_wait(uint64_t seconds) override;
  void hold_stop(bool held) override;
  bool stop_requested() const override;

  // The steps of connect.
  net::Fd connect_tcp();
  net::Stream tls_connect();
  void open_session();

 private:
  Session& require_session();
  // The stop descriptor the waits watch now: -1 while held or absent.
  int live_stop_fd() const;
  CoreError stopped_error() const;
  SelectResult select_qresync(const std::string& path, const SelectMode& mode);
  // The personal namespace's prefix ("INBOX." on Courier); "" when the
  // server offers no NAMESPACE.
  std::string personal_prefix();
  bool has_capability(std::string_view name) const;
  MoveOutcome move_by_copy(const std::vector<uint32_t>& uids, const std::string& dest);
  void login_on(Session session);
  void handshake(net::Stream& stream);
  // "timeout: no data in {}s {stage}" after the inactivity limit.
  CoreError idle_timeout(const std::string& stage) const;
  net::TlsConfigPtr tls_config() const;
  // How an exchange is named when it fails.
  struct FailureWords {
    std::string label;                          // "UID STORE"
    std::optional<std::chrono::seconds> limit;  // its own time limit, if any
    // What a wait without a limit was doing when no data came; empty:
    // "waiting for {label}".
    std::string stage = {};
    // The text for a connection that ended; empty: "connection lost".
    std::string lost = {};
    // An end reads as the failed read it is ("io: {}").
    bool lost_is_io = false;
  };
  // The CoreError for a protocol failure of one exchange: map_imap_err's,
  // but a time limit passed names the exchange and the limit.
  CoreError failure_error(const ImapFailure& failure, const FailureWords& words) const;
  // Runs one exchange, turning protocol failures into CoreError; drops the
  // session when the exchange was abandoned mid-way.
  template <class F>
  auto guarded(const FailureWords& words, F&& f);

  std::unique_ptr<Session> session_;
  net::TlsConfigPtr tls_config_;  // of the connection being opened
  bool stop_held_ = false;
  // Whether the last connect's server announced NAMESPACE; not one of the
  // capabilities kept for the account.
  bool offers_namespace_ = false;
};

// Milliseconds of the envelope's Date of a FETCH response; absent when
// there is none or it does not parse.
std::optional<int64_t> env_date_millis(const Response& fetch);

// The envelope of one FETCH response; absent without UID.
std::optional<FetchedEnvelope> to_fetched_envelope(const Response& fetch);

}  // namespace ostrakon::imap
