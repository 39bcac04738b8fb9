/*
 * Converts addresses, some enums and flag lists to JSON and reads addresses back, and supplies the
 * clock and the secret key format. Lists go through the single-item converters, so an element's
 * form is defined in one place.
 */
#include "model/types.h"

#include <chrono>

namespace ostrakon {

int64_t now_millis() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return duration_cast<milliseconds>(since).count();
}

json::Ordered to_json(const Address& a) {
  json::Ordered j = json::Ordered::object();
  // An absent name becomes an explicit null, so the key is present either way.
  j["name"] = a.name ? json::Ordered(*a.name) : json::Ordered(nullptr);
  j["address"] = a.address;
  return j;
}

Address address_from_json(const json::Value& v) {
  json::Record r(v, "Address", {"name", "address"});
  Address a;
  a.name = r.optional("name", json::as_string);
  a.address = json::as_string(r.required("address"));
  return a;
}

json::Ordered to_json(const std::vector<Address>& list) {
  // Created as an array up front, so an empty list still gives an array.
  json::Ordered j = json::Ordered::array();
  for (const auto& a : list) j.push_back(to_json(a));
  return j;
}

std::vector<Address> addresses_from_json(const json::Value& v) {
  return json::as_list(v, address_from_json);
}

json::Ordered to_json(Security s) { return std::string(to_text(s)); }
json::Ordered to_json(SpecialUse s) { return std::string(to_text(s)); }
json::Ordered to_json(Flag f) { return std::string(to_text(f)); }

json::Ordered to_json(const std::vector<Flag>& flags) {
  json::Ordered j = json::Ordered::array();
  for (Flag f : flags) j.push_back(to_json(f));
  return j;
}

std::string secret_ref_for(const AccountId& id) { return "ostrakon://" + id.text(); }

}  // namespace ostrakon
