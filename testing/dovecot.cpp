/*
 * Runs a private mail server for as long as one object lives. The constructor lays out a temporary
 * directory, writes the password file and configuration into it, forks the server and polls until
 * both ports answer; the destructor stops it. Most helpers go through doveadm(), which runs the
 * command-line tool against the same configuration and turns a failure into an exception. Two work
 * on the server's files instead: deliver_many() writes into the maildir, and commands_received()
 * parses the recorded sessions.
 */
#include "testing/dovecot.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrakon::testing {
namespace {

// Dovecot starts in well under a second; this only bounds a broken start.
constexpr auto kStartLimit = std::chrono::seconds(20);

// A successful connect to the loopback address means that something is listening. If socket()
// fails, connect fails on the bad descriptor as well, and the answer is false.
bool port_open(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Runs a program with stdin and stdout redirected to files; returns the
// exit status. The child only makes system calls: another thread may hold
// the allocator's lock at the fork, and a child that allocates then waits
// for it for ever.
int run_process(const std::vector<std::string>& args, const std::filesystem::path& in,
                const std::filesystem::path& out) {
  // Built before the fork because it allocates. The pointers borrow the strings in args, which
  // must outlive the exec.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int ifd = ::open(in.c_str(), O_RDONLY);
    int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ifd >= 0) dup2(ifd, 0);
    if (ofd >= 0) {
      dup2(ofd, 1);
      // Errors go to the same file as normal output, so doveadm() can quote them when a command
      // fails.
      dup2(ofd, 2);
    }
    execvp(argv[0], argv.data());
    // Reached only when the exec fails. _exit skips the exit handlers and buffered output copied
    // from the parent, and 127 reaches the caller as an ordinary failure status.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status; -1 makes it count as failed too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Numbers both message IDs and doveadm's scratch files. Atomic, so two threads never draw the same
// value.
std::atomic<int> g_counter{0};

// Dovecot's rawlog puts the time before each line: "1797568736.544534 ".
std::string without_timestamp(const std::string& line) {
  const auto space = line.find(' ');
  // A leading space must be caught here: all_of is true for an empty range, so the line would lose
  // its first character.
  if (space == std::string::npos || space == 0) return line;
  const bool stamp = std::all_of(line.begin(), line.begin() + static_cast<long>(space),
                                 [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  return stamp ? line.substr(space + 1) : line;
}

}  // namespace

// The date is fixed, so two messages with equal arguments differ only in their Message-ID, made
// from the process ID and the counter. The body is added as given and must bring its own CR LF
// line ends.
std::string make_message(const std::string& subject, const std::string& from,
                         const std::string& body) {
  return "From: " + from + "\r\nTo: Alice <alice@example.org>\r\nSubject: " + subject +
         "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0300\r\nMessage-ID: <" + std::to_string(::getpid()) +
         "." + std::to_string(g_counter++) +
         "@test.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         body;
}

Dovecot::Dovecot(DovecotOptions options) {
  const auto& d = dir_.path();
  if (options.courier_namespace) namespace_prefix_ = "INBOX.";
  // Dovecot's unprivileged processes must reach the directory.
  ::chmod(d.c_str(), 0755);
  certs_ = make_test_certificates(d);
  passwd* pw = getpwnam("dovecot");
  if (!pw) throw std::runtime_error("dovecot user missing: install dovecot-imapd");
  // The userdb below maps all mail users to this one system account, so the mail directory must
  // belong to it.
  const unsigned uid = pw->pw_uid, gid = pw->pw_gid;
  std::filesystem::create_directories(d / "mail");
  std::filesystem::create_directories(d / "run");
  std::filesystem::create_directories(d / "state");
  ::chown((d / "mail").c_str(), uid, gid);
  if (options.record_commands) {
    std::filesystem::create_directories(d / "rawlog");
    ::chown((d / "rawlog").c_str(), uid, gid);
  }
  for (auto p : {certs_.self_signed_key, certs_.ca_signed_key}) ::chmod(p.c_str(), 0644);

  // The trailing colons leave the other passwd-file fields empty; uid, gid and home come from the
  // static userdb in the configuration.
  std::string users = user_ + ":{PLAIN}" + password_ + "::::::\n" + other_user_ + ":{PLAIN}" +
                      password_ + "::::::\n";
  for (const auto& [login, password] : options.extra_users) {
    // passwd-file splits at colons only; a colon or line break would make
    // another field or entry.
    if (login.find_first_of(":\n") != std::string::npos ||
        password.find_first_of(":\n") != std::string::npos) {
      throw std::runtime_error("dovecot fixture: a login or password with ':' or a line break");
    }
    users += login + ":{PLAIN}" + password + "::::::\n";
  }
  write_file(d / "passwd", users);
  tls_port_ = static_cast<uint16_t>(free_port());
  // Nothing listens on the first port yet, so the same number could come up again, and the two
  // listeners cannot share it.
  do {
    starttls_port_ = static_cast<uint16_t>(free_port());
  } while (starttls_port_ == tls_port_);

  // A value starting with "<" is read from the named file. "%u" becomes the login, so bob's mail
  // lies in mail/bob/Maildir; deliver_many() builds the same path by hand and must change along
  // with it. first_valid_uid is lowered because system accounts usually lie below Dovecot's
  // default minimum.
  std::ostringstream c;
  c << "protocols = imap\n"
    << "listen = 127.0.0.1\n"
    << "base_dir = " << (d / "run").string() << "\n"
    << "state_dir = " << (d / "state").string() << "\n"
    << "log_path = " << (d / "dovecot.log").string() << "\n"
    << "default_internal_user = dovecot\n"
    << "default_login_user = dovenull\n"
    << "first_valid_uid = 1\n"
    << "ssl = required\n"
    << "ssl_cert = <" << certs_.self_signed_cert.string() << "\n"
    << "ssl_key = <" << certs_.self_signed_key.string() << "\n"
    << "local_name localhost {\n"
    << "  ssl_cert = <" << certs_.ca_signed_cert.string() << "\n"
    << "  ssl_key = <" << certs_.ca_signed_key.string() << "\n"
    << "}\n"
    << "auth_mechanisms = plain login\n"
    // Refused logins are answered at once; the default pause only slows tests.
    << "auth_failure_delay = 0\n"
    << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (d / "passwd").string()
    << "\n}\n"
    << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid
    << " home=" << (d / "mail").string() << "/%u\n}\n"
    << "mail_location = maildir:~/Maildir\n"
    << "namespace inbox {\n  inbox = yes\n"
    << (options.courier_namespace ? "  prefix = INBOX.\n  separator = .\n" : "  separator = /\n");
  // Mailbox names inside a namespace block leave out its prefix, so "Sent" becomes INBOX.Sent in
  // Courier's layout. Each name also serves as its attribute: "Sent" gives \Sent.
  for (const char* role : {"Sent", "Drafts", "Trash", "Junk", "Archive"}) {
    c << "  mailbox " << role << " {\n";
    if (options.special_use) c << "    special_use = \\" << role << "\n";
    c << "    auto = subscribe\n  }\n";
  }
  c << "}\n"
    << "service imap-login {\n"
    << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << starttls_port_ << "\n  }\n"
    << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << tls_port_
    << "\n    ssl = yes\n  }\n}\n"
    << "service anvil {\n  chroot =\n}\n"
    << "service imap-login {\n  chroot =\n}\n"
    << "protocol imap {\n  mail_max_userip_connections = 200\n"
    << "  imap_idle_notify_interval = " << options.idle_notify_interval_secs << " secs\n";
  // These settings are written only when asked for, so that Dovecot's defaults hold otherwise.
  // They must come before the brace that closes the imap block.
  if (!options.capabilities.empty()) c << "  imap_capability = " << options.capabilities << "\n";
  if (options.record_commands) c << "  rawlog_dir = " << (d / "rawlog").string() << "\n";
  if (options.idle_check_interval_secs > 0)
    c << "  mailbox_idle_check_interval = " << options.idle_check_interval_secs << " secs\n";
  c << "}\n";
  conf_ = d / "dovecot.conf";
  write_file(conf_, c.str());

  const auto out = d / "dovecot.out";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // System calls only, as in run_process.
    int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ofd >= 0) {
      dup2(ofd, 1);
      dup2(ofd, 2);
    }
    // -F keeps the server in the foreground. Without it the server would detach, and pid_ would
    // name a process that had already ended.
    execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", conf_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (!(port_open(tls_port_) && port_open(starttls_port_))) {
    int status = 0;
    // WNOHANG returns 0 while the server runs. A server that ends early, say over a bad
    // configuration, is thus reported at once and not after the full time limit.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("dovecot exited at start:\n" + log());
    }
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("dovecot did not start:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Dovecot::~Dovecot() {
  // The guard matters: kill() with -1 would signal every process this one may signal. Waiting
  // afterwards means the server has ended before dir_ is destroyed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string Dovecot::ca_pem() const { return read_file(certs_.ca_cert); }

std::string Dovecot::log() const {
  std::string out;
  for (auto name : {"dovecot.out", "dovecot.log"}) {
    // Either file may be missing when the server failed early, so log() returns whatever can be
    // read.
    try {
      out += read_file(dir_.path() / name);
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::string Dovecot::doveadm(const std::vector<std::string>& args, const std::string& input) const {
  const auto n = std::to_string(g_counter++);
  auto in = dir_.path() / ("doveadm-in-" + n);
  auto out = dir_.path() / ("doveadm-out-" + n);
  // Written even when input is empty, so that the child reads an immediate end of file and not the
  // test's own stdin.
  write_file(in, input);
  // The arguments go straight to exec without a shell, so blanks, quotes, backslashes and "*"
  // arrive unchanged.
  std::vector<std::string> full{"doveadm", "-c", conf_.string()};
  full.insert(full.end(), args.begin(), args.end());
  int rc = run_process(full, in, out);
  // Read before the file is removed and before the status is checked, so that the scratch files go
  // either way and the error can carry the text.
  std::string text = read_file(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (rc != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    throw std::runtime_error("doveadm" + cmd + " failed (" + std::to_string(rc) + "): " + text);
  }
  return text;
}

void Dovecot::deliver(const std::string& mailbox, const std::string& bytes,
                      const std::string& user) const {
  doveadm({"save", "-u", who(user), "-m", mailbox}, bytes);
}

void Dovecot::deliver_many(const std::string& mailbox, const std::vector<std::string>& messages,
                           const std::string& user) const {
  // Opening the mailbox creates an auto-created one and its maildir.
  doveadm({"mailbox", "status", "-u", who(user), "messages", mailbox});
  auto dir = dir_.path() / "mail" / who(user) / "Maildir";
  // INBOX is the Maildir directory itself; other mailboxes are subdirectories whose names start
  // with a dot.
  if (mailbox != "INBOX") {
    // The maildir's name leaves out the namespace's prefix.
    std::string name =
        "." + (mailbox.starts_with(namespace_prefix_) ? mailbox.substr(namespace_prefix_.size())
                                                      : mailbox);
    // Nested mailboxes are stored flat, with dots between levels: "Work/2024" becomes
    // ".Work.2024", and so does "INBOX.Work.2024" once its prefix is gone.
    for (auto& ch : name) {
      if (ch == '/') ch = '.';
    }
    dir /= name;
  }
  dir /= "new";
  passwd* pw = getpwnam("dovecot");
  // Static, so file names do not repeat across calls or servers in this process. Serial 4 gives
  // "1700000004.M4.many".
  static std::atomic<unsigned> serial{0};
  for (const auto& bytes : messages) {
    const auto n = serial++;
    auto path = dir / (std::to_string(1700000000 + n) + ".M" + std::to_string(n) + ".many");
    // The server moves new messages when it next opens the mailbox, so the file is then handed to
    // the account it runs under.
    write_file(path, bytes);
    ::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
  }
  // The next access assigns the UIDs; do it now, not inside a timed sync.
  doveadm({"mailbox", "status", "-u", who(user), "messages", mailbox});
}

void Dovecot::delete_mailbox(const std::string& mailbox, const std::string& user) const {
  doveadm({"mailbox", "delete", "-u", who(user), mailbox});
}

void Dovecot::create_mailbox(const std::string& mailbox, const std::string& user) const {
  doveadm({"mailbox", "create", "-u", who(user), mailbox});
}

void Dovecot::add_flags(const std::string& mailbox, uint32_t uid, const std::string& flags,
                        const std::string& user) const {
  // The words after the flags form a search query: the message must be in this mailbox and have
  // this UID.
  doveadm({"flags", "add", "-u", who(user), flags, "mailbox", mailbox, "uid", std::to_string(uid)});
}

void Dovecot::remove_flags(const std::string& mailbox, uint32_t uid, const std::string& flags,
                           const std::string& user) const {
  doveadm(
      {"flags", "remove", "-u", who(user), flags, "mailbox", mailbox, "uid", std::to_string(uid)});
}

void Dovecot::expunge(const std::string& mailbox, const std::string& uid_set,
                      const std::string& user) const {
  // The set is passed on as written, so a range such as "1:3" works as well as a single UID.
  doveadm({"expunge", "-u", who(user), "mailbox", mailbox, "uid", uid_set});
}

std::vector<uint32_t> Dovecot::uids(const std::string& mailbox, const std::string& user) const {
  std::string out =
      doveadm({"-f", "flow", "fetch", "-u", who(user), "uid", "mailbox", mailbox, "all"});
  std::vector<uint32_t> result;
  std::istringstream in(out);
  std::string word;
  // The flow format prints fields as key=value, so "uid=12" yields 12 and other words are passed
  // over. An empty mailbox gives an empty vector, so check before taking back().
  while (in >> word) {
    if (word.rfind("uid=", 0) == 0)
      result.push_back(static_cast<uint32_t>(std::stoul(word.substr(4))));
  }
  return result;
}

std::vector<std::string> Dovecot::commands_received() const {
  const auto folder = dir_.path() / "rawlog";
  // The directory is made only with record_commands, so its absence means that nothing was
  // recorded.
  if (!std::filesystem::exists(folder)) return {};
  // Named by the second the session began, then its process.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    // Dovecot keeps what the client sent in .in files and its own replies in .out files.
    if (e.path().extension() == ".in") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::istringstream in(read_file(f));
    // After "a5 APPEND Sent {10}" this is 12, counting the closing CR LF. If the ten bytes are
    // "12345678" and CR LF, the first line takes 9 plus its stripped LF and leaves 2; the bare CR
    // that follows takes those and brings it to 0.
    size_t literal = 0;  // bytes of a literal still to pass over
    for (std::string line; std::getline(in, line);) {
      // Done before any counting, since the time stamp is not part of the literal's bytes.
      line = without_timestamp(line);
      if (literal > 0) {
        // The comparison comes first because the subtraction is unsigned and would wrap when a
        // line reaches past the end.
        literal = line.size() + 1 >= literal ? 0 : literal - line.size() - 1;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;  // DONE, or a literal's end
      std::string command = line.substr(space + 1);
      if (command.size() > 2 && command.back() == '}') {
        // The last brace opens the length. "{10+}", which sends the literal without waiting, gives
        // 10 too, because stoul stops at the plus sign.
        const auto open = command.rfind('{');
        if (open != std::string::npos) {
          // The literal, then the CR LF that ends the command.
          literal = std::stoul(command.substr(open + 1, command.size() - open - 2)) + 2;
        }
      }
      out.push_back(std::move(command));
    }
  }
  return out;
}

void Dovecot::clear(const std::string& user) const {
  // "*" matches the user's mailboxes by name. They stay in place; only their messages go.
  doveadm({"expunge", "-u", who(user), "mailbox", "*", "all"});
}

}  // namespace ostrakon::testing
