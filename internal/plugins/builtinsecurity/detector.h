// The guard's detector: the start-up catalogue of detection patterns, the options derived from
// the settings, application-name normalisation, and the examination of one item.
//
// Thread safety: a built Detector never changes and may be shared by every thread; the pattern
// catalogue is compiled once and shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/plugin.h"

namespace re2 {
class RE2;
}

namespace zuvi::builtinsecurity {

// The single error of building a detector.
inline constexpr std::string_view kInvalidOption = "builtin.security: invalid option";
// How much of a text is scanned when MaxScanBytes is 0.
inline constexpr int64_t kDefaultMaxScanBytes = 65536;

struct detectorOptions {
  bool DetectPrivateKeys = true;
  bool DetectCredentials = true;
  bool DetectConnectionStrings = true;
  bool DetectTokensAndJWT = true;
  bool DetectPasswordManagers = true;
  bool DetectSensitiveFiles = true;
  int64_t MaxScanBytes = 0;
  std::vector<std::string> BlockedApps;
  std::vector<std::string> AllowedApps;
  std::vector<std::string> CustomPatterns;
  std::vector<std::string> CustomKeywords;
};

// The rule family a detection belongs to; a notice names only this.
enum class Family {
  kPrivateKey,
  kToken,
  kConnectionString,
  kCredential,
  kPasswordManager,
  kSensitiveFile,
  kCustomPattern,
  kCustomKeyword,
  kBlockedApp,
};

// The audit trail's reason code of a detection ("private_key", "api_token", ...).
std::string_view ReasonCode(Family family);

// One row of the pattern catalogue.
struct CatalogueEntry {
  Family family;
  const re2::RE2* pattern;
};
// The 30 catalogue patterns, in catalogue order.
const std::vector<CatalogueEntry>& Catalogue();

class Detector {
 public:
  // What examining an item found: absent when nothing is sensitive.
  std::optional<Family> Examine(const plugin::Item& item) const;
  // Detection in a text alone (the first MaxScanBytes bytes).
  std::optional<Family> ExamineText(std::string_view text) const;

  const detectorOptions& opts() const { return opts_; }
  const std::optional<std::set<std::string>>& allowedApps() const { return allowed_apps_; }
  const std::optional<std::set<std::string>>& blockedApps() const { return blocked_apps_; }
  const std::vector<std::string>& customKeywords() const { return custom_keywords_; }

 private:
  friend base::Result<std::shared_ptr<const Detector>> newDetector(detectorOptions opts);

  detectorOptions opts_;
  std::optional<std::set<std::string>> allowed_apps_;
  std::optional<std::set<std::string>> blocked_apps_;
  std::vector<std::shared_ptr<const re2::RE2>> custom_patterns_;
  std::vector<std::string> custom_keywords_;
};

base::Result<std::shared_ptr<const Detector>> newDetector(detectorOptions opts);

// The set of normalised names, absent for an empty list; kInvalidOption for a bad entry.
base::Result<std::optional<std::set<std::string>>> normalizeAppSet(
    const std::vector<std::string>& entries);
// Trimmed, lower case, without one ".exe" and then one ".app" suffix.
std::string normalizeAppToken(std::string_view name);

// True for a value of a secret assignment that is a common placeholder rather than a secret.
bool IsPlaceholderValue(std::string_view value);
// True for the name of a typical secret file (a path's last segment is examined).
bool IsSecretFileName(std::string_view name);
// True for the normalised name or identifier of a password manager.
bool IsPasswordManagerApp(std::string_view normalized);

}  // namespace zuvi::builtinsecurity
