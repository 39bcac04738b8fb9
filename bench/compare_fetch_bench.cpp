// Our fetch_envelopes against the floor: a raw TLS read of the same
// UID FETCH answer from Dovecot on loopback, without parsing, in one run.
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imap/client.h"
#include "net/tls_stream.h"
#include "testing/dovecot.h"

using namespace ostrakon;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 20000;
constexpr int kRounds = 3;  // best of, to keep noise of a shared machine out
// Both sides have to ask for the same items for the ratio to mean anything, so change this list
// together with what fetch_envelopes requests.
constexpr const char* kItems =
    "(UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE MODSEQ BODYSTRUCTURE "
    "BODY.PEEK[HEADER.FIELDS (REFERENCES)])";

imap::ImapClient client_for(const testing::Dovecot& d) {
  imap::ImapClient c;
  c.host = "127.0.0.1";
  c.port = d.tls_port();
  c.security = Security::Tls;
  c.login = d.user();
  c.password = d.password();
  c.pinned_cert_sha256 = d.self_signed_sha256();
  return c;
}

void fill_inbox(const testing::Dovecot& d) {
  std::vector<std::string> messages;
  messages.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    // The number in the subject keeps the messages distinct, while i % 50 repeats the senders:
    // messages 0, 50 and 100 all come from ivan0.
    messages.push_back(testing::make_message(
        "Benchmark message " + std::to_string(i),
        "=?utf-8?B?0JjQstCw0L0=?= <ivan" + std::to_string(i % 50) + "@example.org>",
        "Body " + std::to_string(i) + "\r\n"));
  }
  d.deliver_many("INBOX", messages);
}

// Opens its own connection on each call, but the clock starts only after login and SELECT, so the
// result covers just the FETCH. `bytes` is overwritten, not added to, and so holds the size of the
// latest answer.
double raw_fetch_seconds(const testing::Dovecot& d, size_t& bytes) {
  net::Stream s(net::connect_tcp("127.0.0.1", d.tls_port(), std::chrono::seconds(20)));
  auto cfg = net::client_config_pinned(d.self_signed_sha256());
  auto deadline = net::Deadline::max();
  s.start_tls(cfg, "127.0.0.1", deadline);
  auto command = [&](const std::string& tag, const std::string& text) {
    s.write_all(tag + " " + text + "\r\n", deadline);
    for (;;) {
      std::string line = s.read_line(1 << 20, deadline);
      // Untagged lines are dropped until one starts with the tag. The status is not looked at, so
      // NO or BAD ends the wait just as OK does.
      if (line.rfind(tag + " ", 0) == 0) return;
    }
  };
  // The greeting comes before any command and is taken off the stream first.
  s.read_line(1 << 20, deadline);
  // An IMAP quoted string needs a backslash before each quote and backslash, and C++ escapes those
  // again. The literal must match the fixture's password.
  command("a1", "LOGIN \"" + d.user() + "\" \"s3cret \\\"pass\\\\word\"");
  command("a2", "ENABLE QRESYNC");
  command("a3", "SELECT INBOX");
  auto t0 = Clock::now();
  s.write_all(std::string("a4 UID FETCH 1:* ") + kItems + "\r\n", deadline);
  // Read until the tagged completion line; no parsing beyond finding it.
  bytes = 0;
  std::string tail;
  for (;;) {
    std::string_view data = s.data();
    bytes += data.size();
    // Only the last 64 bytes are kept, so a marker split between two reads, "\r\na4" and then "
    // OK", is still found without storing the whole answer.
    tail += data.substr(data.size() > 64 ? data.size() - 64 : 0);
    s.consume(data.size());
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    // The final newline shows that the completion line has arrived whole. find runs first, so
    // back() is not reached on an empty tail.
    if (tail.find("\r\na4 OK") != std::string::npos && tail.back() == '\n') break;
    s.fill(deadline);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  testing::Dovecot dovecot;
  {
    imap::ImapClient c = client_for(dovecot);
    c.connect();  // creates the maildir
    c.select("INBOX", imap::SelectMode::plain());
  }
  fill_inbox(dovecot);
  imap::ImapClient c = client_for(dovecot);
  c.connect();
  auto sel = c.select("INBOX", imap::SelectMode::plain());
  std::vector<uint32_t> uids = c.search_all_uids();
  std::printf("messages: %u (UIDs %zu)\n", sel.exists, uids.size());
  c.fetch_envelopes(uids);  // warm Dovecot's cache

  double best_raw = 1e9, best_ours = 1e9;
  size_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Raw and parsed reads alternate within a round, so both meet similar machine load.
    best_raw = std::min(best_raw, raw_fetch_seconds(dovecot, bytes));
    auto t0 = Clock::now();
    auto envs = c.fetch_envelopes(uids);
    best_ours = std::min(best_ours, std::chrono::duration<double>(Clock::now() - t0).count());
    if (envs.size() != uids.size()) std::printf("short answer: %zu envelopes\n", envs.size());
  }
  std::printf("raw TLS read of the answer (%zu bytes): %.3f s\n", bytes, best_raw);
  std::printf("fetch_envelopes of %zu UIDs:            %.3f s (%.0f envelopes/s)\n", uids.size(),
              best_ours, static_cast<double>(uids.size()) / best_ours);
  std::printf("ratio ours / raw: %.2fx (target <= 1.5x)\n", best_ours / best_raw);
  return 0;
}
