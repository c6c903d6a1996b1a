#include "internal/localconfig/plugin_tables.h"

#include "internal/plugins/builtinclassify/builtinclassify.h"
#include "internal/plugins/builtinpreview/settings.h"
#include "internal/plugins/builtinsecurity/builtinsecurity.h"

namespace zuvi::config {
namespace {

// Each field of the configuration's [preview] record paired with the plugin's field; c and p are
// the two records, either of them const, and visit(config_field, plugin_field) sees every pair.
template <typename C, typename P, typename Visit>
void EachPreviewField(C& c, P& p, Visit visit) {
  visit(c.link_preview, p.LinkPreview);
  visit(c.fetch_favicon, p.FetchFavicon);
  visit(c.fetch_thumbnail, p.FetchThumbnail);
  visit(c.otp_preview, p.OTPPreview);
  visit(c.color_preview, p.ColorPreview);
  visit(c.json_preview, p.JSONPreview);
  visit(c.qr_preview, p.QRPreview);
  visit(c.video_preview, p.VideoPreview);
  visit(c.archive_preview, p.ArchivePreview);
  visit(c.csv_preview, p.CSVPreview);
  visit(c.spreadsheet_preview, p.SpreadsheetPreview);
  visit(c.request_timeout_sec, p.RequestTimeoutSec);
  visit(c.excluded_domains, p.ExcludedDomains);
}

// The same for the [security] record and the guard's settings.
template <typename C, typename P, typename Visit>
void EachSecurityField(C& c, P& p, Visit visit) {
  visit(c.mode, p.Mode);
  visit(c.expire_seconds, p.ExpireSeconds);
  visit(c.tag, p.Tag);
  visit(c.intercept_received, p.InterceptReceived);
  visit(c.notify, p.Notify);
  visit(c.detect_private_keys, p.DetectPrivateKeys);
  visit(c.detect_tokens_and_jwt, p.DetectTokensAndJWT);
  visit(c.detect_connection_strings, p.DetectConnectionStrings);
  visit(c.detect_credentials, p.DetectCredentials);
  visit(c.detect_password_managers, p.DetectPasswordManagers);
  visit(c.detect_sensitive_files, p.DetectSensitiveFiles);
  visit(c.max_scan_bytes, p.MaxScanBytes);
  visit(c.blocked_apps, p.BlockedApps);
  visit(c.allowed_apps, p.AllowedApps);
  visit(c.custom_patterns, p.CustomPatterns);
  visit(c.custom_keywords, p.CustomKeywords);
}

constexpr auto kToPlugin = [](const auto& config_field, auto& plugin_field) {
  plugin_field = config_field;
};
constexpr auto kFromPlugin = [](auto& config_field, const auto& plugin_field) {
  config_field = plugin_field;
};

builtinpreview::Settings ToPlugin(const PreviewSettings& s) {
  builtinpreview::Settings p;
  EachPreviewField(s, p, kToPlugin);
  return p;
}

PreviewSettings FromPlugin(const builtinpreview::Settings& p) {
  PreviewSettings s;
  EachPreviewField(s, p, kFromPlugin);
  return s;
}

builtinsecurity::Settings ToPlugin(const SecuritySettings& s) {
  builtinsecurity::Settings p;
  EachSecurityField(s, p, kToPlugin);
  return p;
}

SecuritySettings FromPlugin(const builtinsecurity::Settings& p) {
  SecuritySettings s;
  EachSecurityField(s, p, kFromPlugin);
  return s;
}

}  // namespace

base::Status ValidatePreview(const PreviewSettings& s) { return ToPlugin(s).Validate(); }

PreviewSettings NormalizedPreview(const PreviewSettings& s) {
  return FromPlugin(ToPlugin(s).Normalized());
}

base::Status ValidateSecurity(const SecuritySettings& s) { return ToPlugin(s).Validate(); }

SecuritySettings NormalizedSecurity(const SecuritySettings& s) {
  return FromPlugin(ToPlugin(s).Normalized());
}

base::Status CheckClassifier(const std::vector<ClassifyRule>& rules,
                             const std::vector<std::string>& disabled_default_tags,
                             const std::vector<std::string>& enabled_optional_tags) {
  std::vector<builtinclassify::Rule> plugin_rules;
  plugin_rules.reserve(rules.size());
  for (const ClassifyRule& r : rules) plugin_rules.push_back({r.pattern, r.tag});
  ZUVI_RETURN_IF_ERROR(
      builtinclassify::New(plugin_rules, disabled_default_tags, enabled_optional_tags));
  return {};
}

}  // namespace zuvi::config
