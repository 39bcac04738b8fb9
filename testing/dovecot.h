// A real Dovecot IMAP server on 127.0.0.1 for peer tests: its own temporary
// directory, free ports for implicit TLS and STARTTLS, per-run certificates,
// passwd-file users, maildir with special-use mailboxes, and doveadm for
// delivering and changing messages behind the client's back.
//
// Certificates: a connection to "127.0.0.1" (no SNI) gets the self-signed
// certificate; one to "localhost" (SNI) gets the one signed by the test CA.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/certs.h"
#include "testing/temp_dir.h"

namespace ostrakon::testing {

struct DovecotOptions {
  // The capability string the server announces instead of its own, e.g.
  // "IMAP4rev1 IDLE" (no CONDSTORE, QRESYNC, UIDPLUS or MOVE) or
  // "IMAP4rev1 IDLE CONDSTORE"; empty: Dovecot's full list.
  std::string capabilities;
  // Seconds between the "* OK Still here" notes during IDLE.
  int idle_notify_interval_secs = 120;
  // How often an idling session looks at its mailbox for changes made
  // outside it (mailbox_idle_check_interval); 0 keeps Dovecot's own.
  int idle_check_interval_secs = 0;
  // Further users beside user() and other_user(), login and password; a
  // password is taken exactly, blanks at either end included.
  std::vector<std::pair<std::string, std::string>> extra_users;
  // False: Sent, Drafts, Trash, Junk and Archive exist but carry no
  // special-use attribute, as on a server without SPECIAL-USE.
  bool special_use = true;
  // True: Courier's layout, every folder under "INBOX." with "." between
  // levels (INBOX.Sent, INBOX.Trash); names given to the helpers below
  // carry the prefix.
  bool courier_namespace = false;
  // Keeps what every IMAP session receives after its login (Dovecot's
  // rawlog), for commands_received().
  bool record_commands = false;
};

class Dovecot {
 public:
  // Starts the server and waits until both ports accept connections. Throws
  // std::runtime_error (with the server's log) when it does not come up.
  explicit Dovecot(DovecotOptions options = {});
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  uint16_t tls_port() const { return tls_port_; }  // implicit TLS
  uint16_t starttls_port() const { return starttls_port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // A second account on the same server.
  const std::string& other_user() const { return other_user_; }

  const TestCertificates& certs() const { return certs_; }
  // Digest of the certificate presented at 127.0.0.1 (self-signed).
  const std::string& self_signed_sha256() const { return certs_.self_signed_sha256; }
  // Digest of the certificate presented for "localhost" (signed by the CA).
  const std::string& ca_signed_sha256() const { return certs_.ca_signed_sha256; }
  // PEM text of the test CA, for net::add_test_trust_anchor.
  std::string ca_pem() const;

  // Runs `doveadm -c <conf> args…` with `input` on stdin; returns stdout.
  // Throws std::runtime_error when it exits non-zero.
  std::string doveadm(const std::vector<std::string>& args, const std::string& input = {}) const;

  // Delivers one message into `mailbox` of `user` (default: user()).
  void deliver(const std::string& mailbox, const std::string& bytes,
               const std::string& user = {}) const;
  // Writes the messages straight into the mailbox's maildir (the mailbox
  // must exist; INBOX exists after the first login): one doveadm call per
  // message would take minutes for thousands.
  void deliver_many(const std::string& mailbox, const std::vector<std::string>& messages,
                    const std::string& user = {}) const;
  void create_mailbox(const std::string& mailbox, const std::string& user = {}) const;
  // Deletes the mailbox with its messages, as another client would.
  void delete_mailbox(const std::string& mailbox, const std::string& user = {}) const;
  // Flag changes and expunges by UID, as another client would make them.
  void add_flags(const std::string& mailbox, uint32_t uid, const std::string& flags,
                 const std::string& user = {}) const;
  void remove_flags(const std::string& mailbox, uint32_t uid, const std::string& flags,
                    const std::string& user = {}) const;
  void expunge(const std::string& mailbox, const std::string& uid_set,
               const std::string& user = {}) const;
  // UIDs of the messages in `mailbox`, ascending.
  std::vector<uint32_t> uids(const std::string& mailbox, const std::string& user = {}) const;
  // Removes every message of every mailbox of `user`.
  void clear(const std::string& user = {}) const;

  // With record_commands: the command lines clients sent after logging in,
  // tags removed ("UID COPY 1:3 \"Archive\""), sessions in the order they
  // began; a literal's bytes are not lines of their own. Empty otherwise.
  std::vector<std::string> commands_received() const;

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string log() const;

 private:
  const std::string& who(const std::string& user) const { return user.empty() ? user_ : user; }

  TempDir dir_;
  TestCertificates certs_;
  std::filesystem::path conf_;
  uint16_t tls_port_ = 0;
  uint16_t starttls_port_ = 0;
  std::string user_ = "alice";
  std::string password_ = "s3cret \"pass\\word";
  std::string other_user_ = "bob";
  pid_t pid_ = -1;
  std::string namespace_prefix_;  // "INBOX." in Courier's layout
};

// A simple RFC 5322 message for deliveries.
std::string make_message(const std::string& subject,
                         const std::string& from = "Sender <sender@example.org>",
                         const std::string& body = "Hello.\r\n");

}  // namespace ostrakon::testing
