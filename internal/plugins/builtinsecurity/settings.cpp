#include <string>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinsecurity/builtinsecurity.h"

namespace zuvi::builtinsecurity {
namespace {

constexpr int64_t kDefaultExpireSeconds = 300;
constexpr size_t kMaxTagBytes = 64;

bool boolOrDefault(const std::optional<bool>& v, bool def) { return v.value_or(def); }

}  // namespace

std::string Settings::EffectiveMode() const { return Mode.empty() ? "block" : Mode; }
int64_t Settings::EffectiveExpireSeconds() const {
  return ExpireSeconds == 0 ? kDefaultExpireSeconds : ExpireSeconds;
}
std::string Settings::EffectiveTag() const { return Tag.empty() ? "sensitive" : Tag; }
int64_t Settings::EffectiveMaxScanBytes() const {
  return MaxScanBytes == 0 ? kDefaultMaxScanBytes : MaxScanBytes;
}
bool Settings::InterceptReceivedEnabled() const { return boolOrDefault(InterceptReceived, true); }
bool Settings::NotifyEnabled() const { return boolOrDefault(Notify, true); }
bool Settings::DetectPrivateKeysEnabled() const { return boolOrDefault(DetectPrivateKeys, true); }
bool Settings::DetectTokensAndJWTEnabled() const { return boolOrDefault(DetectTokensAndJWT, true); }
bool Settings::DetectConnectionStringsEnabled() const {
  return boolOrDefault(DetectConnectionStrings, true);
}
bool Settings::DetectCredentialsEnabled() const { return boolOrDefault(DetectCredentials, true); }
bool Settings::DetectPasswordManagersEnabled() const {
  return boolOrDefault(DetectPasswordManagers, true);
}
bool Settings::DetectSensitiveFilesEnabled() const {
  return boolOrDefault(DetectSensitiveFiles, true);
}

bool validTag(std::string_view tag) {
  return !base::TrimSpace(tag).empty() && base::TrimSpace(tag).size() == tag.size() &&
         base::ValidUTF8(tag) && tag.size() <= kMaxTagBytes && !base::ContainsControl(tag);
}

std::vector<std::string> canonicalList(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    std::string_view t = base::TrimSpace(entry);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

detectorOptions Settings::DetectorOptions() const {
  detectorOptions o;
  o.DetectPrivateKeys = DetectPrivateKeysEnabled();
  o.DetectCredentials = DetectCredentialsEnabled();
  o.DetectConnectionStrings = DetectConnectionStringsEnabled();
  o.DetectTokensAndJWT = DetectTokensAndJWTEnabled();
  o.DetectPasswordManagers = DetectPasswordManagersEnabled();
  o.DetectSensitiveFiles = DetectSensitiveFilesEnabled();
  o.MaxScanBytes = EffectiveMaxScanBytes();
  o.BlockedApps = BlockedApps;
  o.AllowedApps = AllowedApps;
  o.CustomPatterns = CustomPatterns;
  o.CustomKeywords = CustomKeywords;
  return o;
}

base::Status Settings::Validate() const {
  std::string mode = EffectiveMode();
  if (mode != "block" && mode != "block_sync" && mode != "expire") {
    return base::Err("mode must be block, block_sync or expire");
  }
  if (ExpireSeconds != 0 && (ExpireSeconds < 10 || ExpireSeconds > 86400)) {
    return base::Err("expire_seconds must be between 10 and 86400");
  }
  if (!validTag(EffectiveTag())) return base::Err("invalid sensitive tag");
  if (MaxScanBytes != 0 && (MaxScanBytes < 1024 || MaxScanBytes > 1048576)) {
    return base::Err("max_scan_bytes must be between 1024 and 1048576");
  }
  ZUVI_RETURN_IF_ERROR(newDetector(DetectorOptions()));
  return {};
}

Settings Settings::Normalized() const {
  Settings n;
  n.Mode = EffectiveMode();
  n.ExpireSeconds = EffectiveExpireSeconds();
  n.Tag = EffectiveTag();
  n.MaxScanBytes = EffectiveMaxScanBytes();
  n.InterceptReceived = InterceptReceivedEnabled();
  n.Notify = NotifyEnabled();
  n.DetectPrivateKeys = DetectPrivateKeysEnabled();
  n.DetectTokensAndJWT = DetectTokensAndJWTEnabled();
  n.DetectConnectionStrings = DetectConnectionStringsEnabled();
  n.DetectCredentials = DetectCredentialsEnabled();
  n.DetectPasswordManagers = DetectPasswordManagersEnabled();
  n.DetectSensitiveFiles = DetectSensitiveFilesEnabled();
  n.BlockedApps = canonicalList(BlockedApps);
  n.AllowedApps = canonicalList(AllowedApps);
  n.CustomPatterns = CustomPatterns;
  n.CustomKeywords = canonicalList(CustomKeywords);
  return n;
}

}  // namespace zuvi::builtinsecurity
