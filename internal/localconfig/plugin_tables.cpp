#include "internal/localconfig/plugin_tables.h"

#include <re2/re2.h>
#include <algorithm>
#include <set>

#include "base/text.h"

namespace zuvi::config {
namespace {

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

bool HasLatin1Control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRune(s.substr(i));
    if (r.rune <= 31 || (r.rune >= 127 && r.rune <= 159)) return true;
    i += r.size == 0 ? 1 : r.size;
  }
  return false;
}

bool HasSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRune(s.substr(i));
    if (base::IsSpace(r.rune)) return true;
    i += r.size == 0 ? 1 : r.size;
  }
  return false;
}

bool Compiles(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  return re.ok();
}

std::vector<std::string> CanonicalList(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    std::string_view t = base::TrimSpace(entry);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

base::Status InvalidOption() { return base::Err("builtin.security: invalid option"); }

}  // namespace

base::Status ValidatePreview(const PreviewSettings& s) {
  if (s.request_timeout_sec != 0 && (s.request_timeout_sec < 2 || s.request_timeout_sec > 15)) {
    return base::Err("request_timeout_sec must be between 2 and 15");
  }
  if (s.excluded_domains.size() > 64) {
    return base::Err("at most 64 excluded domains are allowed");
  }
  for (const std::string& entry : s.excluded_domains) {
    std::string_view t = base::TrimSpace(entry);
    if (t.empty() || t.size() > 253 || !base::ValidUTF8(t) || HasSpace(t) ||
        base::ContainsControl(t)) {
      return base::Err("invalid excluded domain entry");
    }
  }
  return {};
}

PreviewSettings NormalizedPreview(const PreviewSettings& s) {
  PreviewSettings out;
  auto on = [](const std::optional<bool>& v) { return std::optional<bool>(v.value_or(true)); };
  out.link_preview = on(s.link_preview);
  out.fetch_favicon = on(s.fetch_favicon);
  out.fetch_thumbnail = on(s.fetch_thumbnail);
  out.otp_preview = on(s.otp_preview);
  out.color_preview = on(s.color_preview);
  out.json_preview = on(s.json_preview);
  out.qr_preview = on(s.qr_preview);
  out.video_preview = on(s.video_preview);
  out.archive_preview = on(s.archive_preview);
  out.csv_preview = on(s.csv_preview);
  out.spreadsheet_preview = on(s.spreadsheet_preview);
  out.request_timeout_sec = s.request_timeout_sec == 0 ? 8 : s.request_timeout_sec;
  std::vector<std::string> domains;
  for (const std::string& entry : s.excluded_domains) {
    std::string d(base::TrimSpace(entry));
    if (d.ends_with('.')) d.pop_back();
    d = base::AsciiLower(d);
    if (d.empty() || std::find(domains.begin(), domains.end(), d) != domains.end()) continue;
    domains.push_back(std::move(d));
  }
  std::sort(domains.begin(), domains.end());
  out.excluded_domains = std::move(domains);
  return out;
}

base::Status ValidateSecurity(const SecuritySettings& s) {
  const std::string mode = s.mode.empty() ? "block" : s.mode;
  if (mode != "block" && mode != "block_sync" && mode != "expire") {
    return base::Err("mode must be block, block_sync or expire");
  }
  if (s.expire_seconds != 0 && (s.expire_seconds < 10 || s.expire_seconds > 86400)) {
    return base::Err("expire_seconds must be between 10 and 86400");
  }
  const std::string tag = s.tag.empty() ? "sensitive" : s.tag;
  if (Blank(tag) || base::TrimSpace(tag).size() != tag.size() || !base::ValidUTF8(tag) ||
      tag.size() > 64 || HasLatin1Control(tag)) {
    return base::Err("invalid sensitive tag");
  }
  if (s.max_scan_bytes != 0 && (s.max_scan_bytes < 1024 || s.max_scan_bytes > 1048576)) {
    return base::Err("max_scan_bytes must be between 1024 and 1048576");
  }
  // What building the detector checks.
  if (s.blocked_apps.size() > 64 || s.allowed_apps.size() > 64 || s.custom_patterns.size() > 32 ||
      s.custom_keywords.size() > 64) {
    return InvalidOption();
  }
  for (const auto* apps : {&s.allowed_apps, &s.blocked_apps}) {
    for (const std::string& app : *apps) {
      if (app.size() > 256 || !base::ValidUTF8(app) || Blank(app) || HasLatin1Control(app)) {
        return InvalidOption();
      }
    }
  }
  for (const std::string& pattern : s.custom_patterns) {
    if (pattern.empty() || pattern.size() > 512 || !base::ValidUTF8(pattern) || Blank(pattern) ||
        !Compiles(pattern)) {
      return InvalidOption();
    }
  }
  for (const std::string& keyword : s.custom_keywords) {
    if (Blank(keyword) || keyword.size() > 128 || !base::ValidUTF8(keyword) ||
        HasLatin1Control(keyword)) {
      return InvalidOption();
    }
  }
  return {};
}

SecuritySettings NormalizedSecurity(const SecuritySettings& s) {
  SecuritySettings out;
  auto on = [](const std::optional<bool>& v) { return std::optional<bool>(v.value_or(true)); };
  out.mode = s.mode.empty() ? "block" : s.mode;
  out.expire_seconds = s.expire_seconds == 0 ? 300 : s.expire_seconds;
  out.tag = s.tag.empty() ? "sensitive" : s.tag;
  out.max_scan_bytes = s.max_scan_bytes == 0 ? 65536 : s.max_scan_bytes;
  out.intercept_received = on(s.intercept_received);
  out.notify = on(s.notify);
  out.detect_private_keys = on(s.detect_private_keys);
  out.detect_tokens_and_jwt = on(s.detect_tokens_and_jwt);
  out.detect_connection_strings = on(s.detect_connection_strings);
  out.detect_credentials = on(s.detect_credentials);
  out.detect_password_managers = on(s.detect_password_managers);
  out.detect_sensitive_files = on(s.detect_sensitive_files);
  out.blocked_apps = CanonicalList(s.blocked_apps);
  out.allowed_apps = CanonicalList(s.allowed_apps);
  out.custom_keywords = CanonicalList(s.custom_keywords);
  out.custom_patterns = s.custom_patterns;
  return out;
}

base::Status CheckClassifier(const std::vector<ClassifyRule>& rules,
                             const std::vector<std::string>& disabled_default_tags,
                             const std::vector<std::string>& enabled_optional_tags) {
  static const std::set<std::string_view> kDisableable = {"builtin:color", "builtin:version",
                                                          "builtin:uuid",  "builtin:ipv4",
                                                          "builtin:path",  "builtin:email"};
  static const std::set<std::string_view> kOptional = {"builtin:json", "builtin:table_text",
                                                       "builtin:ipv6", "builtin:date"};
  constexpr size_t kMaxRules = 16;
  constexpr size_t kMaxPattern = 1024;
  if (rules.size() > kMaxRules) {
    return base::Err("at most " + std::to_string(kMaxRules) + " classification rules are allowed");
  }
  auto check_list = [](const std::vector<std::string>& list,
                       const std::set<std::string_view>& known,
                       std::string_view what) -> base::Status {
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string pos = std::to_string(i + 1);
      if (!known.contains(list[i])) {
        return base::Err("unknown " + std::string(what) + " classification tag at position " + pos);
      }
      if (std::find(list.begin(), list.begin() + static_cast<ptrdiff_t>(i), list[i]) !=
          list.begin() + static_cast<ptrdiff_t>(i)) {
        return base::Err("duplicate " + std::string(what) + " classification tag at position " +
                         pos);
      }
    }
    return {};
  };
  ZUVI_RETURN_IF_ERROR(check_list(disabled_default_tags, kDisableable, "default"));
  ZUVI_RETURN_IF_ERROR(check_list(enabled_optional_tags, kOptional, "optional"));
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::string pos = std::to_string(i + 1);
    const ClassifyRule& rule = rules[i];
    if (Blank(rule.tag) || rule.tag.size() > 64 || !base::ValidUTF8(rule.tag)) {
      return base::Err("classification rule " + pos + ": tag must contain 1 to 64 UTF-8 bytes");
    }
    if (rule.pattern.empty() || rule.pattern.size() > kMaxPattern) {
      return base::Err("classification rule " + pos + ": pattern must contain 1 to " +
                       std::to_string(kMaxPattern) + " bytes");
    }
    if (!Compiles(rule.pattern)) {
      return base::Err("classification rule " + pos + ": invalid regular expression");
    }
  }
  return {};
}

}  // namespace zuvi::config
