/*
 * Runs the Python SMTP server as a child and exchanges data with it through files in a temporary
 * folder. Refusal rules go to the server as JSON files, and accepted messages come back as pairs
 * of files in the spool folder. Waiting for mail means rereading that folder until enough messages
 * are there. The constructor has to finish first, since it creates the folder and learns the
 * ports.
 */
#include "testing/smtp_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/python_server.h"

namespace ostrakon::testing {
// spool_ is built from dir_, so dir_ must stay declared before it in the class.
SmtpServer::SmtpServer(const TestCertificates& certs, SmtpServerOptions options)
    : spool_(dir_ / "spool") {
  // User and password fall back separately: an empty one keeps the default set in the class.
  if (!options.user.empty()) user_ = options.user;
  if (!options.password.empty()) password_ = options.password;
  std::filesystem::create_directories(spool_);
  const auto log = dir_ / "server.log";
  // The two refusal files need not exist yet; their paths are fixed here and write_refusals()
  // creates them later under the same names.
  server_ = start_python_server("smtp_server.py",
                                {"--spool",
                                 spool_.string(),
                                 "--self-cert",
                                 certs.self_signed_cert.string(),
                                 "--self-key",
                                 certs.self_signed_key.string(),
                                 "--ca-cert",
                                 certs.ca_signed_cert.string(),
                                 "--ca-key",
                                 certs.ca_signed_key.string(),
                                 "--user",
                                 user_,
                                 "--password",
                                 password_,
                                 "--refusals",
                                 (dir_ / "refusals.json").string(),
                                 "--sender-refusals",
                                 (dir_ / "sender-refusals.json").string(),
                                 "--mechanisms",
                                 options.mechanisms},
                                log);
  if (server_.ports.size() != 2) {
    // The destructor does not run when the constructor throws, so the child is stopped here.
    stop_python_server(server_);
    throw std::runtime_error("smtp fixture: the server did not name its two ports");
  }
  // The order is an agreement with the script: implicit TLS first, STARTTLS second.
  tls_port_ = server_.ports[0];
  starttls_port_ = server_.ports[1];
}

SmtpServer::~SmtpServer() { stop_python_server(server_); }

// The whole map is checked before anything is written, so a bad code leaves the earlier rules in
// force.
void SmtpServer::refuse_recipients(const std::map<std::string, int>& codes) {
  for (const auto& [address, code] : codes) {
    if (code != 451 && code != 550)
      throw std::invalid_argument("smtp fixture: refusal code must be 451 or 550");
  }
  write_refusals("refusals.json", codes);
}

void SmtpServer::refuse_senders(const std::map<std::string, int>& codes) {
  for (const auto& [address, code] : codes) {
    // Senders are refused for good with 553, where recipients use 550.
    if (code != 451 && code != 553)
      throw std::invalid_argument("smtp fixture: sender refusal code must be 451 or 553");
  }
  write_refusals("sender-refusals.json", codes);
}

void SmtpServer::write_refusals(const std::string& name, const std::map<std::string, int>& codes) {
  // Renamed into place: the server never reads half a file.
  const auto file = dir_ / name;
  // Kept in the same folder as the target, because a rename replaces a file in one step only
  // within one file system.
  const auto tmp = dir_ / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << nlohmann::json(codes).dump();
    if (!out) throw std::runtime_error("smtp fixture: cannot write the refusals");
  }
  std::filesystem::rename(tmp, file);
}

std::vector<ReceivedMail> SmtpServer::received() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(spool_)) {
    if (e.path().extension() == ".eml") files.push_back(e.path());
  }
  // Directory iteration has no defined order; oldest first relies on the server choosing file
  // names that sort by arrival.
  std::sort(files.begin(), files.end());
  std::vector<ReceivedMail> out;
  for (const auto& f : files) {
    // Each message x.eml has its envelope in x.json, which is read without a retry and so must be
    // there once the .eml is visible. The extension is replaced on a copy of the path, as `f` is
    // still needed.
    auto env =
        nlohmann::json::parse(read_file(std::filesystem::path(f).replace_extension(".json")));
    // A mechanism that is not a string, such as null, becomes an empty string, while a missing key
    // throws.
    out.push_back({env.at("from").get<std::string>(), env.at("to").get<std::vector<std::string>>(),
                   read_file(f),
                   env.at("mechanism").is_string() ? env.at("mechanism").get<std::string>() : ""});
  }
  return out;
}

// Looks before checking the clock, so a zero timeout still reads the spool once. The result holds
// the whole spool and can exceed `count`.
std::vector<ReceivedMail> SmtpServer::wait_for(size_t count,
                                               std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto got = received();
    if (got.size() >= count) return got;
    if (std::chrono::steady_clock::now() >= until) {
      throw std::runtime_error("smtp fixture: " + std::to_string(got.size()) +
                               " messages arrived, expected " + std::to_string(count));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace ostrakon::testing
