#include "internal/plugins/builtinsecurity/detector.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace zuvi::builtinsecurity {
namespace {

constexpr int64_t kMinScanBytes = 1024;
constexpr int64_t kMaxScanBytesLimit = 1048576;
constexpr size_t kMaxApps = 64;
constexpr size_t kMaxCustomPatterns = 32;
constexpr size_t kMaxCustomKeywords = 64;
constexpr size_t kMaxAppEntryBytes = 256;
constexpr size_t kMaxPatternBytes = 512;
constexpr size_t kMaxKeywordBytes = 128;

base::Error InvalidOption() { return base::Error(std::string(kInvalidOption)); }

std::string UnicodeLower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool ValidEntryText(std::string_view entry, size_t max_bytes) {
  return entry.size() <= max_bytes && base::ValidUTF8(entry) && !base::TrimSpace(entry).empty() &&
         !base::ContainsControl(entry);
}

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         base::EqualFoldAscii(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The application names an item's source is known by, normalised.
std::vector<std::string> SourceNames(const plugin::Item& item) {
  std::vector<std::string> out;
  if (!item.source_application) return out;
  for (const std::string* s :
       {&item.source_application->identifier, &item.source_application->name}) {
    std::string n = normalizeAppToken(*s);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

bool AnyIn(const std::vector<std::string>& names, const std::optional<std::set<std::string>>& set) {
  if (!set) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return set->contains(n); });
}

}  // namespace

std::string normalizeAppToken(std::string_view name) {
  std::string out = UnicodeLower(base::TrimSpace(name));
  if (out.size() >= 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
  if (out.size() >= 4 && out.ends_with(".app")) out.resize(out.size() - 4);
  return out;
}

base::Result<std::optional<std::set<std::string>>> normalizeAppSet(
    const std::vector<std::string>& entries) {
  if (entries.empty()) return std::optional<std::set<std::string>>{};
  std::set<std::string> set;
  for (const std::string& entry : entries) {
    if (!ValidEntryText(entry, kMaxAppEntryBytes)) return base::Err(InvalidOption());
    set.insert(normalizeAppToken(base::TrimSpace(entry)));
  }
  return std::optional<std::set<std::string>>(std::move(set));
}

base::Result<std::shared_ptr<const Detector>> newDetector(detectorOptions opts) {
  if (opts.MaxScanBytes == 0) opts.MaxScanBytes = kDefaultMaxScanBytes;
  if (opts.MaxScanBytes < kMinScanBytes || opts.MaxScanBytes > kMaxScanBytesLimit) {
    return base::Err(InvalidOption());
  }
  if (opts.BlockedApps.size() > kMaxApps || opts.AllowedApps.size() > kMaxApps ||
      opts.CustomPatterns.size() > kMaxCustomPatterns ||
      opts.CustomKeywords.size() > kMaxCustomKeywords) {
    return base::Err(InvalidOption());
  }
  auto d = std::make_shared<Detector>();
  ZUVI_ASSIGN_OR_RETURN(d->allowed_apps_, normalizeAppSet(opts.AllowedApps));
  ZUVI_ASSIGN_OR_RETURN(d->blocked_apps_, normalizeAppSet(opts.BlockedApps));
  for (const std::string& p : opts.CustomPatterns) {
    if (p.empty() || p.size() > kMaxPatternBytes || !base::ValidUTF8(p) ||
        base::TrimSpace(p).empty()) {
      return base::Err(InvalidOption());
    }
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(p, options);
    if (!re->ok()) return base::Err(InvalidOption());
    d->custom_patterns_.push_back(std::move(re));
  }
  for (const std::string& k : opts.CustomKeywords) {
    if (!ValidEntryText(k, kMaxKeywordBytes)) return base::Err(InvalidOption());
    d->custom_keywords_.push_back(UnicodeLower(base::TrimSpace(k)));
  }
  d->opts_ = std::move(opts);
  return std::shared_ptr<const Detector>(std::move(d));
}

bool IsPlaceholderValue(std::string_view value) {
  static constexpr std::array<std::string_view, 32> kPlaceholders = {
      "password",     "passwd",        "changeme",     "change_me",     "change-me",
      "secret",       "example",       "placeholder",  "redacted",      "dummy",
      "sample",       "undefined",     "null",         "none",          "true",
      "false",        "your_password", "yourpassword", "your-password", "your_secret",
      "your_api_key", "your-api-key",  "mypassword",   "password123",   "123456",
      "1234567",      "12345678",      "abcdef",       "string",        "required",
      "optional",     "hunter2"};
  if (value.empty()) return true;
  std::string lower = base::AsciiLower(value);
  for (std::string_view p : kPlaceholders) {
    if (lower == p) return true;
  }
  // Template and environment references name a secret kept elsewhere.
  for (std::string_view prefix : {"${", "{{", "process.env", "os.environ", "os.getenv", "env(",
                                  "env.", "your", "xxx", "***"}) {
    if (lower.starts_with(prefix)) return true;
  }
  if (value.front() == '<' && value.back() == '>') return true;
  if (value.size() > 2 && value.front() == '%' && value.back() == '%') return true;
  if (value.front() == '$' && value.size() > 1 &&
      std::all_of(value.begin() + 1, value.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      })) {
    return true;
  }
  // One repeated character ("******", "xxxxxx", "......").
  return std::all_of(lower.begin(), lower.end(), [&](char c) { return c == lower.front(); });
}

bool IsSecretFileName(std::string_view path) {
  std::string name = base::AsciiLower(base::TrimSpace(BaseName(base::TrimSpace(path))));
  if (name.empty()) return false;
  if (name == ".env") return true;
  if (name.starts_with(".env.")) {
    // Templates meant to be shared hold no secrets.
    return !(name.ends_with(".example") || name.ends_with(".sample") ||
             name.ends_with(".template") || name.ends_with(".dist"));
  }
  for (std::string_view exact :
       {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk", ".netrc",
        "_netrc", ".pgpass", ".npmrc", ".pypirc", ".git-credentials", "credentials", ".htpasswd"}) {
    if (name == exact) return true;
  }
  for (std::string_view ext : {".pem", ".key", ".kdbx", ".kdb", ".p12", ".pfx", ".ppk", ".jks",
                               ".keystore", ".gpg", ".asc", ".ovpn"}) {
    if (EndsWithFold(name, ext) && name.size() > ext.size()) return true;
  }
  return false;
}

bool IsPasswordManagerApp(std::string_view normalized) {
  static constexpr std::array<std::string_view, 30> kApps = {
      "1password",
      "1password 7",
      "1password 8",
      "com.1password.1password",
      "com.agilebits.onepassword7",
      "bitwarden",
      "com.bitwarden.desktop",
      "keepass",
      "keepassxc",
      "org.keepassxc.keepassxc",
      "keepassx",
      "keeper",
      "keeper password manager",
      "lastpass",
      "dashlane",
      "enpass",
      "nordpass",
      "roboform",
      "proton pass",
      "protonpass",
      "me.proton.pass.electron",
      "keychain access",
      "com.apple.keychainaccess",
      "passwords",
      "com.apple.passwords",
      "seahorse",
      "org.gnome.seahorse.application",
      "kwalletmanager5",
      "gnome-passwordsafe",
      "passwordsafe",
  };
  return std::find(kApps.begin(), kApps.end(), normalized) != kApps.end();
}

std::string_view ReasonCode(Family family) {
  switch (family) {
    case Family::kPrivateKey:
      return "private_key";
    case Family::kToken:
      return "api_token";
    case Family::kConnectionString:
      return "connection_string";
    case Family::kCredential:
      return "credential";
    case Family::kPasswordManager:
      return "password_manager";
    case Family::kSensitiveFile:
      return "sensitive_file";
    case Family::kCustomPattern:
      return "custom_pattern";
    case Family::kCustomKeyword:
      return "custom_keyword";
    case Family::kBlockedApp:
      return "blocked_app";
  }
  return "unknown";
}

std::optional<Family> Detector::ExamineText(std::string_view text) const {
  if (text.size() > static_cast<size_t>(opts_.MaxScanBytes)) {
    text = text.substr(0, static_cast<size_t>(opts_.MaxScanBytes));
  }
  if (text.empty()) return std::nullopt;
  re2::StringPiece sp(text.data(), text.size());
  for (const CatalogueEntry& row : Catalogue()) {
    switch (row.family) {
      case Family::kPrivateKey:
        if (!opts_.DetectPrivateKeys) continue;
        break;
      case Family::kToken:
        if (!opts_.DetectTokensAndJWT) continue;
        break;
      case Family::kConnectionString:
        if (!opts_.DetectConnectionStrings) continue;
        break;
      case Family::kCredential:
        if (!opts_.DetectCredentials) continue;
        break;
      default:
        continue;
    }
    if (row.family == Family::kCredential) {
      // Every assignment is looked at: one placeholder must not hide a real secret after it.
      re2::StringPiece input = sp;
      re2::StringPiece value;
      while (re2::RE2::FindAndConsume(&input, *row.pattern, &value)) {
        if (!IsPlaceholderValue(std::string_view(value.data(), value.size()))) return row.family;
      }
      continue;
    }
    if (re2::RE2::PartialMatch(sp, *row.pattern)) return row.family;
  }
  for (const auto& re : custom_patterns_) {
    if (re2::RE2::PartialMatch(sp, *re)) return Family::kCustomPattern;
  }
  if (!custom_keywords_.empty()) {
    std::string lower = UnicodeLower(text);
    for (const std::string& k : custom_keywords_) {
      if (lower.find(k) != std::string::npos) return Family::kCustomKeyword;
    }
  }
  return std::nullopt;
}

std::optional<Family> Detector::Examine(const plugin::Item& item) const {
  std::vector<std::string> names = SourceNames(item);
  if (AnyIn(names, allowed_apps_)) return std::nullopt;
  if (AnyIn(names, blocked_apps_)) return Family::kBlockedApp;
  if (opts_.DetectPasswordManagers &&
      std::any_of(names.begin(), names.end(),
                  [](const std::string& n) { return IsPasswordManagerApp(n); })) {
    return Family::kPasswordManager;
  }
  if (opts_.DetectSensitiveFiles) {
    for (const plugin::File& f : item.files) {
      if (IsSecretFileName(f.name)) return Family::kSensitiveFile;
    }
  }
  return ExamineText(item.text);
}

}  // namespace zuvi::builtinsecurity
