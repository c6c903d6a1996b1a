#include "engine/plugins/config_digest.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "base/text.h"
#include "engine/pipeline/validate.h"

namespace zuvi::engine::plugins {
namespace {

namespace json = base::json;

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t SeqLen(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b < 0x80           ? 1
                   : (b >> 5) == 0x6  ? 2
                   : (b >> 4) == 0xE  ? 3
                   : (b >> 3) == 0x1E ? 4
                                      : 0;
  if (n == 0 || i + n > s.size()) return 0;
  return base::ValidUTF8(s.substr(i, n)) ? n : 0;
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const size_t n = SeqLen(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view seq = s.substr(i, n);
    i += n;
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else if (n > 1) {
      out += seq;
    } else {
      const auto c = static_cast<unsigned char>(seq[0]);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
  }
  out += '"';
}

base::Status AppendNumber(std::string& out, const json::Value& v) {
  if (auto i = v.ToInt64()) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, r.ptr);
    return {};
  }
  if (auto u = v.ToUint64()) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, *u);
    out.append(buf, r.ptr);
    return {};
  }
  auto d = v.ToDouble();
  if (!d || !std::isfinite(*d)) return base::Err(base::Error("not a finite number"));
  if (*d == 0) {  // -0 and 0 mean the same setting
    out += '0';
    return {};
  }
  if (std::abs(*d) < 1e21 && std::trunc(*d) == *d && std::abs(*d) < 9.2e18) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(*d));
    out.append(buf, r.ptr);
    return {};
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, *d);
  out.append(buf, r.ptr);
  return {};
}

base::Status AppendValue(std::string& out, const json::Value& v, int depth) {
  if (depth > 1000) return base::Err(base::Error("nested too deeply"));
  switch (v.kind()) {
    case json::Value::Kind::kNull:
      out += "null";
      return {};
    case json::Value::Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return {};
    case json::Value::Kind::kNumber:
      return AppendNumber(out, v);
    case json::Value::Kind::kString:
      AppendString(out, v.string_value());
      return {};
    case json::Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const json::Value& item : v.items()) {
        if (!first) out += ',';
        first = false;
        ZUVI_RETURN_IF_ERROR(AppendValue(out, item, depth + 1));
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
        AppendString(out, key);
        out += ':';
        ZUVI_RETURN_IF_ERROR(AppendValue(out, *value, depth + 1));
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
    AppendString(out, key);
    out += ':';
    ZUVI_RETURN_IF_ERROR(AppendValue(out, value, 1));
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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return store::BackendInstance{std::string(instance_id), std::string(implementation), hex};
}

}  // namespace zuvi::engine::plugins
