// The sensitive-content guard ("builtin.security"): its settings record with accessors,
// validation and normal form, and the guard processor that keeps secrets out of the synchronised
// history.
//
// The guard runs in the "guard" stage, ahead of every other processor, entirely on the device. It
// never writes the clipboard text, a matched value or a file name into logs, errors or notices: a
// notice names only the rule family that fired.
//
// Thread safety: Settings is a plain value. A Guard is configured by Init before use; Process may
// then run on several threads at once (the detector is read-only).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/plugins/builtinsecurity/detector.h"
#include "plugin/plugin.h"

namespace zuvi::builtinsecurity {

inline constexpr std::string_view kPluginID = "builtin.security";

struct Settings {
  std::string Mode;
  int64_t ExpireSeconds = 0;
  std::string Tag;
  std::optional<bool> InterceptReceived;
  std::optional<bool> Notify;
  std::optional<bool> DetectPrivateKeys;
  std::optional<bool> DetectTokensAndJWT;
  std::optional<bool> DetectConnectionStrings;
  std::optional<bool> DetectCredentials;
  std::optional<bool> DetectPasswordManagers;
  std::optional<bool> DetectSensitiveFiles;
  int64_t MaxScanBytes = 0;
  std::vector<std::string> BlockedApps;
  std::vector<std::string> AllowedApps;
  std::vector<std::string> CustomPatterns;
  std::vector<std::string> CustomKeywords;

  std::string EffectiveMode() const;
  int64_t EffectiveExpireSeconds() const;
  std::string EffectiveTag() const;
  int64_t EffectiveMaxScanBytes() const;
  bool InterceptReceivedEnabled() const;
  bool NotifyEnabled() const;
  bool DetectPrivateKeysEnabled() const;
  bool DetectTokensAndJWTEnabled() const;
  bool DetectConnectionStringsEnabled() const;
  bool DetectCredentialsEnabled() const;
  bool DetectPasswordManagersEnabled() const;
  bool DetectSensitiveFilesEnabled() const;

  // The first failure, as a plain error with a fixed English text.
  base::Status Validate() const;
  // Every default written out, lists cleaned.
  Settings Normalized() const;
  detectorOptions DetectorOptions() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

bool validTag(std::string_view tag);
// Each entry trimmed, blank entries dropped, order, case and repeats kept.
std::vector<std::string> canonicalList(const std::vector<std::string>& list);

// Offered by a processing context that records an audit reason for the call (the engine's adapter
// does); the first reason set wins. The guard gives the reason code of the family that fired.
class AuditReasonSetter {
 public:
  virtual ~AuditReasonSetter() = default;
  virtual void SetAuditReason(std::string_view reason) = 0;
};

// The guard processor. Settings come from the instance's "security" table.
class Guard final : public plugin::Processor {
 public:
  // Starts with the default settings, so an unconfigured guard still protects.
  Guard();

  base::Status Init(const base::Context& ctx, plugin::Host& host,
                    const plugin::Config& config) override;
  base::Status Start(const base::Context& ctx) override;
  plugin::Spec Spec() const override;
  base::Status Close(const base::Context& ctx) override;
  // On a detection, by mode: "block" keeps the item out of history and sync; "block_sync" keeps
  // it on this device with the tag; "expire" does the same and lets it expire.
  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc) override;

  // Configures the guard directly (Init does the same from the configuration).
  base::Status Configure(const Settings& settings);

 private:
  plugin::Host* host_ = nullptr;
  Settings settings_;
  std::shared_ptr<const Detector> detector_;
};

// The notice shown for a detection of the family.
std::string NoticeFor(Family family);

}  // namespace zuvi::builtinsecurity

template <>
struct zuvi::base::json::Fields<zuvi::builtinsecurity::Settings> {
  using S = zuvi::builtinsecurity::Settings;
  static constexpr auto kList = json::FieldList{
      json::Field("mode", &S::Mode, json::kOmitEmpty),
      json::Field("expire_seconds", &S::ExpireSeconds, json::kOmitEmpty),
      json::Field("tag", &S::Tag, json::kOmitEmpty),
      json::Field("intercept_received", &S::InterceptReceived, json::kOmitEmpty),
      json::Field("notify", &S::Notify, json::kOmitEmpty),
      json::Field("detect_private_keys", &S::DetectPrivateKeys, json::kOmitEmpty),
      json::Field("detect_tokens_and_jwt", &S::DetectTokensAndJWT, json::kOmitEmpty),
      json::Field("detect_connection_strings", &S::DetectConnectionStrings, json::kOmitEmpty),
      json::Field("detect_credentials", &S::DetectCredentials, json::kOmitEmpty),
      json::Field("detect_password_managers", &S::DetectPasswordManagers, json::kOmitEmpty),
      json::Field("detect_sensitive_files", &S::DetectSensitiveFiles, json::kOmitEmpty),
      json::Field("max_scan_bytes", &S::MaxScanBytes, json::kOmitEmpty),
      json::Field("blocked_apps", &S::BlockedApps, json::kOmitEmpty),
      json::Field("allowed_apps", &S::AllowedApps, json::kOmitEmpty),
      json::Field("custom_patterns", &S::CustomPatterns, json::kOmitEmpty),
      json::Field("custom_keywords", &S::CustomKeywords, json::kOmitEmpty)};
};
