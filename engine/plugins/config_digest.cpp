#include "engine/plugins/config_digest.h"

#include <sodium.h>

#include <map>
#include <span>
#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "engine/pipeline/validate.h"

namespace zuvi::engine::plugins {
namespace {

namespace json = base::json;

// Integers exactly as written, other numbers in base/json's shortest form; -0 and 0 are one
// setting.
base::Status AppendConfigNumber(std::string& out, const json::Value& v) {
  if (auto i = v.ToInt64()) {
    json::AppendNumber(out, *i);
    return {};
  }
  if (auto u = v.ToUint64()) {
    json::AppendNumber(out, *u);
    return {};
  }
  auto d = v.ToDouble();
  if (!d) return base::Err(d.error());
  return json::AppendNumber(out, *d == 0 ? 0.0 : *d);
}

base::Status AppendConfigValue(std::string& out, const json::Value& v, int depth) {
  if (depth > 1000) return base::Err(base::Error("nested too deeply"));
  switch (v.kind()) {
    case json::Value::Kind::kNull:
      out += "null";
      return {};
    case json::Value::Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return {};
    case json::Value::Kind::kNumber:
      return AppendConfigNumber(out, v);
    case json::Value::Kind::kString:
      json::AppendString(out, v.string_value());
      return {};
    case json::Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const json::Value& item : v.items()) {
        if (!first) out += ',';
        first = false;
        ZUVI_RETURN_IF_ERROR(AppendConfigValue(out, item, depth + 1));
      }
      out += ']';
      return {};
    }
    case json::Value::Kind::kObject: {
      std::map<std::string_view, const json::Value*> sorted;
      for (const json::Value::Member& m : v.members()) sorted[m.key] = &m.value;
      out += '{';
      bool first = true;
      for (const auto& [key, value] : sorted) {
        if (!first) out += ',';
        first = false;
        json::AppendString(out, key);
        out += ':';
        ZUVI_RETURN_IF_ERROR(AppendConfigValue(out, *value, depth + 1));
      }
      out += '}';
      return {};
    }
  }
  return base::Err(base::Error("unknown value"));
}

}  // namespace

base::Result<std::string> CanonicalConfigJSON(const plugin::Config& config) {
  if (config.empty()) return std::string("null");  // an absent configuration
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : config) {  // a std::map: ascending byte order already
    if (!first) out += ',';
    first = false;
    json::AppendString(out, key);
    out += ':';
    ZUVI_RETURN_IF_ERROR(AppendConfigValue(out, value, 1));
  }
  out += '}';
  return out;
}

base::Result<store::BackendInstance> BackendInstanceBinding(std::string_view instance_id,
                                                            std::string_view implementation,
                                                            const plugin::Config& config) {
  auto text = CanonicalConfigJSON(config);
  if (!text) {
    return base::Err(pipeline::PluginErr(instance_id, "configuration must contain JSON values"));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text->data()), text->size());
  return store::BackendInstance{std::string(instance_id), std::string(implementation),
                                base::EncodeHex(std::span<const uint8_t>(digest))};
}

}  // namespace zuvi::engine::plugins
