// The real servers of the window tests, in one process the test harness
// starts: Dovecot (self-signed at 127.0.0.1), one aiosmtpd per mail user
// (implicit TLS and STARTTLS), an HTTPS canary that records every request,
// and with --keyring gnome-keyring's Secret Service on the session bus the
// test runs on. The mailboxes hold a small corpus: special-use folders and
// the nested Work/2024/Q1 and Old/2023.
//
//   e2e_peers [--keyring] [--seed MAILBOX=DIR]...
//
// --seed delivers DIR's *.eml files (by name) into MAILBOX of the first user.
// When everything listens, one JSON line on stdout says where (see
// describe()). Then each stdin line is one JSON request, answered by one
// JSON line, {"ok":true,...} or {"ok":false,"error":"..."}:
//   {"op":"deliver","mailbox":M,"file":F[,"user":U][,"seen":true]}
//   {"op":"seed","mailbox":M,"dir":D[,"user":U]}      → "count"
//   {"op":"bulk","mailbox":M,"dir":D[,"user":U]}      → "count" (unordered, fast)
//   {"op":"doveadm","args":[...]}                      → "out"
//   {"op":"canary"}                                    → "requests" (raw)
//   {"op":"smtp"[,"user":U]}                           → "received"
//   {"op":"smtp-refuse","recipients":{ADDRESS:CODE}[,"user":U]}  (451 or 550)
// It ends, stopping every server, when stdin closes or on SIGTERM.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/dovecot.h"
#include "testing/https_fixture.h"
#include "testing/session_bus.h"
#include "testing/smtp_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::testing {
namespace {

using nlohmann::json;

std::atomic<bool> g_stop{false};

// The second user's password starts and ends with blanks: a client that
// trims what was typed fails its login.
constexpr const char* kSpacedUser = "carol";
constexpr const char* kSpacedPassword = "  spaced pass  ";

struct Corpus {
  const char* mailbox;
  const char* subject;
  const char* from;
  bool seen;
};

// Unread per folder: INBOX 2, Work/2024/Q1 2, Archive 1; Old/2023 none.
constexpr Corpus kCorpus[] = {
    {"INBOX", "Планы на неделю", "Мария Иванова <maria@example.org>", false},
    {"INBOX", "Счёт за декабрь", "Billing <billing@example.net>", false},
    {"INBOX", "Фотографии с выходных", "Пётр <petr@example.org>", true},
    {"Sent", "Re: Встреча в четверг", "Alice <alice@example.org>", true},
    {"Archive", "Старый договор", "Legal <legal@example.net>", false},
    {"Junk", "Вы выиграли приз", "Spam <win@example.com>", false},
    {"Work", "Work root note", "Boss <boss@example.org>", true},
    {"Work/2024/Q1", "Квартальный отчёт", "Finance <finance@example.org>", false},
    {"Work/2024/Q1", "Q1 roadmap", "Product <product@example.org>", false},
    {"Old/2023", "Архив 2023", "Old friend <friend@example.org>", true},
};

std::vector<std::string> eml_files(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".eml") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("no .eml files in " + dir.string());
  return files;
}

class Peers {
 public:
  Peers(bool keyring, const std::vector<std::pair<std::string, std::string>>& seeds)
      : dovecot_(DovecotOptions{.extra_users = {{kSpacedUser, kSpacedPassword}}}),
        smtp_(dovecot_.certs(),
              SmtpServerOptions{.user = dovecot_.user(), .password = dovecot_.password()}),
        spaced_smtp_(dovecot_.certs(),
                     SmtpServerOptions{.user = kSpacedUser, .password = kSpacedPassword}),
        canary_(dovecot_.certs()) {
    if (keyring) {
      const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      if (address == nullptr || *address == '\0')
        throw std::runtime_error("--keyring needs a session bus (dbus-run-session)");
      bus_ = std::make_unique<SessionBus>(SessionBus::Existing{address});
      keyring_ = std::make_unique<GnomeKeyring>(*bus_);
    }
    // The special-use folders exist after the first login; a status call
    // is one.
    dovecot_.doveadm({"mailbox", "status", "-u", dovecot_.user(), "messages", "INBOX"});
    dovecot_.doveadm({"mailbox", "status", "-u", kSpacedUser, "messages", "INBOX"});
    for (const char* box : {"Work", "Work/2024", "Work/2024/Q1", "Old", "Old/2023"})
      dovecot_.create_mailbox(box);
    for (const auto& c : kCorpus) {
      dovecot_.deliver(c.mailbox,
                       make_message(c.subject, c.from, std::string(c.subject) + ".\r\n"));
      if (c.seen) dovecot_.add_flags(c.mailbox, dovecot_.uids(c.mailbox).back(), "\\Seen");
      corpus_[c.mailbox].push_back(c.subject);
    }
    dovecot_.deliver("INBOX", make_message("Для пароля с пробелами", "Alice <alice@example.org>"),
                     kSpacedUser);
    for (const auto& [mailbox, dir] : seeds) seed(mailbox, dir, {});
  }

  json describe() const {
    json corpus = json::object();
    for (const auto& [box, subjects] : corpus_) corpus[box] = subjects;
    auto user = [](const std::string& login, const std::string& password, const SmtpServer& smtp) {
      return json{{"login", login},
                  {"address", login + "@example.org"},
                  {"password", password},
                  {"smtp", {{"tls", smtp.tls_port()}, {"starttls", smtp.starttls_port()}}}};
    };
    return json{
        {"host", "127.0.0.1"},
        {"imap", {{"tls", dovecot_.tls_port()}, {"starttls", dovecot_.starttls_port()}}},
        // What 127.0.0.1 presents: lower-case hex of the DER's SHA-256.
        {"fingerprint", dovecot_.self_signed_sha256()},
        {"caFile", dovecot_.certs().ca_cert.string()},
        {"users", json::array({user(dovecot_.user(), dovecot_.password(), smtp_),
                               user(kSpacedUser, kSpacedPassword, spaced_smtp_)})},
        // "cert": the canary's own certificate, for a client told to trust it.
        {"canary",
         {{"port", canary_.port()},
          {"base", canary_.base()},
          {"cert", dovecot_.certs().ca_signed_cert.string()}}},
        {"corpus", corpus},
        {"keyring", keyring_ != nullptr},
    };
  }

  json handle(const json& request) {
    const std::string op = request.at("op").get<std::string>();
    const std::string user = request.value("user", std::string());
    if (op == "deliver") {
      const std::string mailbox = request.at("mailbox").get<std::string>();
      dovecot_.deliver(mailbox, read_file(request.at("file").get<std::string>()), user);
      if (request.value("seen", false))
        dovecot_.add_flags(mailbox, dovecot_.uids(mailbox, user).back(), "\\Seen", user);
      return {{"ok", true}};
    }
    if (op == "seed") {
      const auto count = seed(request.at("mailbox").get<std::string>(),
                              request.at("dir").get<std::string>(), user);
      return {{"ok", true}, {"count", count}};
    }
    if (op == "bulk") {
      // Many messages at once, straight into the maildir: for volume, where
      // their order does not matter.
      std::vector<std::string> messages;
      for (const auto& f : eml_files(request.at("dir").get<std::string>()))
        messages.push_back(read_file(f));
      dovecot_.deliver_many(request.at("mailbox").get<std::string>(), messages, user);
      return {{"ok", true}, {"count", messages.size()}};
    }
    if (op == "doveadm") {
      return {{"ok", true},
              {"out", dovecot_.doveadm(request.at("args").get<std::vector<std::string>>())}};
    }
    if (op == "canary") return {{"ok", true}, {"requests", canary_.requests()}};
    if (op == "smtp") {
      const SmtpServer& server = user == kSpacedUser ? spaced_smtp_ : smtp_;
      json received = json::array();
      for (const auto& m : server.received()) {
        received.push_back({{"from", m.from}, {"to", m.to}, {"data", m.data}});
      }
      return {{"ok", true}, {"received", received}};
    }
    if (op == "smtp-refuse") {
      SmtpServer& server = user == kSpacedUser ? spaced_smtp_ : smtp_;
      server.refuse_recipients(request.at("recipients").get<std::map<std::string, int>>());
      return {{"ok", true}};
    }
    throw std::runtime_error("unknown op " + op);
  }

 private:
  size_t seed(const std::string& mailbox, const std::string& dir, const std::string& user) {
    const auto files = eml_files(dir);
    if (mailbox != "INBOX") {
      try {
        dovecot_.create_mailbox(mailbox, user);
      } catch (const std::runtime_error&) {
        // it exists already
      }
    }
    for (const auto& f : files) dovecot_.deliver(mailbox, read_file(f), user);
    return files.size();
  }

  Dovecot dovecot_;
  SmtpServer smtp_;
  SmtpServer spaced_smtp_;
  HttpsServer canary_;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<GnomeKeyring> keyring_;
  std::map<std::string, std::vector<std::string>> corpus_;
};

// Invalid UTF-8 (a raw request may hold any bytes) becomes U+FFFD rather
// than an exception.
std::string line(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

int serve(Peers& peers) {
  std::cout << line(peers.describe()) << std::flush;
  std::string pending;
  while (!g_stop) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      json answer;
      try {
        answer = peers.handle(json::parse(text));
      } catch (const std::exception& e) {
        answer = {{"ok", false}, {"error", e.what()}};
      }
      std::cout << line(answer) << std::flush;
    }
  }
  return 0;
}

}  // namespace
}  // namespace ostrakon::testing

int main(int argc, char** argv) {
  using namespace ostrakon::testing;
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = true; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  bool keyring = false;
  std::vector<std::pair<std::string, std::string>> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keyring") {
      keyring = true;
    } else if (a == "--seed" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::cerr << "e2e_peers: --seed wants MAILBOX=DIR\n";
        return 2;
      }
      seeds.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
    } else {
      std::cerr << "e2e_peers: unknown argument " << a << "\n";
      return 2;
    }
  }
  try {
    Peers peers(keyring, seeds);
    return serve(peers);
  } catch (const std::exception& e) {
    std::cerr << "e2e_peers: " << e.what() << "\n";
    return 1;
  }
}
