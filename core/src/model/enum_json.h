// An enumeration read from JSON by its fixed text form.
#pragma once

#include <string>

#include "json/strict.h"
#include "model/enums.h"

namespace ostrakon {

// An enumeration written as its text, or as an object with exactly one key
// naming the variant and a null value ({"tls":null}).
template <typename E>
E as_enum(const json::Value& v) {
  const std::string* name = nullptr;
  if (v.type == json::Value::Type::String) {
    name = &v.text;
  } else if (v.type == json::Value::Type::Object && v.members.size() == 1 &&
             v.members[0].second.is_null()) {
    name = &v.members[0].first;
  } else {
    json::fail_type(v, "enum " + std::string(EnumTexts<E>::name));
  }
  if (auto e = from_text<E>(*name)) return *e;
  throw json::Error(unknown_variant_text<E>(*name));
}

}  // namespace ostrakon
