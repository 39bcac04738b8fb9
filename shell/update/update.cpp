#include "update/update.h"

#include "build_config.h"
#include "json/strict.h"
#include "net/https.h"
#include "update/version.h"

namespace ostrakon::update {

VersionManifest read_manifest(std::string_view body) {
  const json::Value v = json::parse(body);
  json::Record r(v, "VersionManifest", {"version", "url"});
  VersionManifest m;
  m.version = json::as_string(r.required("version"));
  m.url = json::as_string(r.required("url"));
  return m;
}

std::string to_json_text(const UpdateInfo& info) {
  json::Ordered j;
  j["version"] = info.version;
  j["url"] = info.url;
  return json::dump(j);
}

UpdateConfig default_update_config() {
  UpdateConfig config;
  if (std::string_view(build_config::kUpdateUrl).size() > 0) config.base = build_config::kUpdateUrl;
  return config;
}

std::optional<UpdateInfo> check(const UpdateConfig& config) {
  if (!config.base) throw UpdateError("update-check: no update server configured");
  std::string base = *config.base;
  while (!base.empty() && base.back() == '/') base.pop_back();

  net::HttpsRequest request;
  request.url = base + "/version.json";
  request.timeout = config.timeout;
  request.max_redirects = kMaxRedirects;
  request.body_cap = kMaxManifestBytes;
  request.ca_file = config.ca_file;
  request.user_agent = "Ostrakon/" + std::string(kCurrentVersion);

  net::HttpsResponse response;
  try {
    response = net::https_request(request);
  } catch (const net::HttpsError& e) {
    if (!e.status()) throw UpdateError(std::string("update-check: ") + e.what());
    if (*e.status() < 200 || *e.status() > 299) {
      throw UpdateError("update-check: HTTP " + net::status_text(*e.status()));
    }
    throw UpdateError(std::string("update-check: манифест не разобран: ") + e.what());
  }
  if (response.status < 200 || response.status > 299) {
    throw UpdateError("update-check: HTTP " + net::status_text(response.status));
  }
  VersionManifest manifest;
  try {
    manifest = read_manifest(response.body);
  } catch (const json::Error& e) {
    throw UpdateError(std::string("update-check: манифест не разобран: ") + e.what());
  }
  if (!is_newer(manifest.version, kCurrentVersion)) return std::nullopt;
  return UpdateInfo{manifest.version, manifest.url};
}

}  // namespace ostrakon::update
