/*
 * Lets C++ tests steer an account server that runs as a separate Python process. The constructor
 * starts the process and the destructor stops it; in between, the setters and queries are JSON
 * POSTs sent through control, which trusts the test CA for its own requests. The scripted faults,
 * logs and vaults live in that process, so nothing is cached here and each query asks again.
 * AccountPeer bundles the certificates with a server and also points the HTTPS layer at their CA.
 */
#include "testing/account_server.h"

#include <stdexcept>

#include "net/https.h"
#include "text/base64.h"

namespace ostrakon::testing {

// The log path uses dir_, which works because dir_ is declared before server_ and so is built
// first. Keep that member order.
AccountServer::AccountServer(const TestCertificates& certs)
    : ca_(certs.ca_cert),
      server_(start_python_server(
          "account_server.py",
          {"--cert", certs.ca_signed_cert.string(), "--key", certs.ca_signed_key.string()},
          dir_ / "server.log")) {}

AccountServer::~AccountServer() { stop_python_server(server_); }

nlohmann::json AccountServer::control(const std::string& name, const nlohmann::json& body) const {
  net::HttpsRequest req;
  req.method = "POST";
  req.url = base() + "/__test/" + name;
  req.headers.emplace_back("Content-Type", "application/json");
  // A call without a body passes null JSON, which is sent as an empty object.
  req.body = body.is_null() ? "{}" : body.dump();
  req.ca_file = ca_;
  // 256u << 20 is 268435456 bytes, or 256 MiB. A log reply carries whole requests in base64, which
  // adds about a third to their size.
  req.body_cap = 256u << 20;
  auto r = net::https_request(req);
  if (r.status != 200) {
    throw std::runtime_error("account server control " + name + ": " + std::to_string(r.status) +
                             " " + r.body);
  }
  return r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
}

void AccountServer::set_versions(const std::string& mode) { control("versions", {{"mode", mode}}); }

void AccountServer::fault(const AccountFault& f) {
  // The body goes as base64 because it may be any bytes, and dump() throws on a string that is not
  // valid UTF-8.
  nlohmann::json j = {{"method", f.method}, {"path", f.path},
                      {"count", f.count},   {"after", f.after},
                      {"status", f.status}, {"body_b64", text::base64_encode(f.body)},
                      {"stall", f.stall},   {"drop", f.drop}};
  if (!f.headers.empty()) {
    nlohmann::json h = nlohmann::json::object();
    // The object is keyed by name, so of two headers with the same name the later value is the one
    // sent.
    for (const auto& [k, v] : f.headers) h[k] = v;
    j["headers"] = h;
  }
  // Tests whether a size was given, not its value, so a size of 0 is still sent.
  if (f.size) j["size"] = *f.size;
  if (!f.gate.empty()) j["gate"] = f.gate;
  control("fault", j);
}

void AccountServer::open_gate(const std::string& gate) { control("open-gate", {{"gate", gate}}); }

int AccountServer::gate_waiting(const std::string& gate) const {
  return control("gate", {{"gate", gate}}).at("waiting").get<int>();
}

void AccountServer::clear_faults() { control("clear-faults"); }

void AccountServer::expire_access(const std::optional<std::string>& token) {
  // Without a token the key is left out altogether, not sent as null.
  control("expire-access", token ? nlohmann::json{{"token", *token}} : nlohmann::json::object());
}

void AccountServer::revoke_refresh(const std::optional<std::string>& token) {
  control("revoke-refresh", token ? nlohmann::json{{"token", *token}} : nlohmann::json::object());
}

void AccountServer::set_subscription(const std::string& email, const nlohmann::json& s) {
  control("subscription", {{"email", email}, {"subscription", s}});
}

std::vector<std::string> AccountServer::log() const {
  std::vector<std::string> out;
  for (const auto& entry : control("log"))
    out.push_back(text::base64_decode(entry.get<std::string>()));
  return out;
}

void AccountServer::clear_log() { control("clear-log"); }

std::vector<std::string> AccountServer::request_lines() const {
  std::vector<std::string> out;
  // If a request has no CRLF, find gives npos and the whole text is kept.
  for (const auto& raw : log()) out.push_back(raw.substr(0, raw.find("\r\n")));
  return out;
}

nlohmann::json AccountServer::vault(const std::string& email) const {
  return control("vault", {{"email", email}});
}

nlohmann::json AccountServer::account(const std::string& email) const {
  return control("account", {{"email", email}});
}

int64_t AccountServer::write_vault(const std::string& email, const std::string& ciphertext,
                                   const std::string& nonce) {
  return control("write-vault", {{"email", email}, {"ciphertext", ciphertext}, {"nonce", nonce}})
      .at("version")
      .get<int64_t>();
}

nlohmann::json AccountServer::open_vault(const std::string& email,
                                         const std::string& key_b64) const {
  return control("open-vault", {{"email", email}, {"keyB64", key_b64}});
}

// dir, certs and server are built in their declared order, each needing the one before it.
AccountPeer::AccountPeer() : certs(make_test_certificates(dir.path())), server(certs) {
  net::set_test_ca_file(certs.ca_cert);
}

// This body runs before the members are destroyed, so the HTTPS layer lets go of the CA path while
// the folder still exists.
AccountPeer::~AccountPeer() { net::set_test_ca_file(std::nullopt); }

}  // namespace ostrakon::testing
