#include "internal/plugins/builtinpreview/settings.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/text.h"

namespace zuvi::builtinpreview {
namespace {

constexpr int64_t kDefaultTimeoutSec = 8;
constexpr size_t kMaxExcludedDomains = 64;
constexpr size_t kMaxDomainBytes = 253;

bool boolOrDefault(const std::optional<bool>& v, bool def) { return v.value_or(def); }

std::string Lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool ValidDomainEntry(std::string_view entry) {
  std::string_view t = base::TrimSpace(entry);
  if (t.empty() || t.size() > kMaxDomainBytes || !base::ValidUTF8(t)) return false;
  for (auto [r, offset, size] : base::Runes(t)) {
    if (base::IsSpace(r) || base::IsControl(r)) return false;
  }
  return true;
}

}  // namespace

bool Settings::LinkPreviewEnabled() const { return boolOrDefault(LinkPreview, true); }
bool Settings::FetchFaviconEnabled() const { return boolOrDefault(FetchFavicon, true); }
bool Settings::FetchThumbnailEnabled() const { return boolOrDefault(FetchThumbnail, true); }
bool Settings::OTPPreviewEnabled() const { return boolOrDefault(OTPPreview, true); }
bool Settings::ColorPreviewEnabled() const { return boolOrDefault(ColorPreview, true); }
bool Settings::JSONPreviewEnabled() const { return boolOrDefault(JSONPreview, true); }
bool Settings::QRPreviewEnabled() const { return boolOrDefault(QRPreview, true); }
bool Settings::VideoPreviewEnabled() const { return boolOrDefault(VideoPreview, true); }
bool Settings::ArchivePreviewEnabled() const { return boolOrDefault(ArchivePreview, true); }
bool Settings::CSVPreviewEnabled() const { return boolOrDefault(CSVPreview, true); }
bool Settings::SpreadsheetPreviewEnabled() const { return boolOrDefault(SpreadsheetPreview, true); }

resolvedSettings Settings::resolve() const {
  resolvedSettings r;
  for (const std::string& entry : ExcludedDomains) {
    std::string_view t = base::TrimSpace(entry);
    if (!t.empty() && t.back() == '.') t.remove_suffix(1);
    std::string d = Lower(t);
    if (d.empty() || std::find(r.ExcludedDomains.begin(), r.ExcludedDomains.end(), d) !=
                         r.ExcludedDomains.end()) {
      continue;
    }
    r.ExcludedDomains.push_back(std::move(d));
  }
  std::sort(r.ExcludedDomains.begin(), r.ExcludedDomains.end());
  r.LinkPreview = LinkPreviewEnabled();
  r.FetchFavicon = FetchFaviconEnabled();
  r.FetchThumbnail = FetchThumbnailEnabled();
  r.OTPPreview = OTPPreviewEnabled();
  r.ColorPreview = ColorPreviewEnabled();
  r.JSONPreview = JSONPreviewEnabled();
  r.QRPreview = QRPreviewEnabled();
  r.VideoPreview = VideoPreviewEnabled();
  r.ArchivePreview = ArchivePreviewEnabled();
  r.CSVPreview = CSVPreviewEnabled();
  r.SpreadsheetPreview = SpreadsheetPreviewEnabled();
  r.RequestTimeoutSec = RequestTimeoutSec == 0 ? kDefaultTimeoutSec : RequestTimeoutSec;
  return r;
}

base::Status Settings::Validate() const {
  if (RequestTimeoutSec != 0 && (RequestTimeoutSec < 2 || RequestTimeoutSec > 15)) {
    return base::Err("request_timeout_sec must be between 2 and 15");
  }
  if (ExcludedDomains.size() > kMaxExcludedDomains) {
    return base::Err("at most 64 excluded domains are allowed");
  }
  for (const std::string& entry : ExcludedDomains) {
    if (!ValidDomainEntry(entry)) return base::Err("invalid excluded domain entry");
  }
  return {};
}

Settings Settings::Normalized() const {
  resolvedSettings r = resolve();
  Settings n;
  n.LinkPreview = r.LinkPreview;
  n.FetchFavicon = r.FetchFavicon;
  n.FetchThumbnail = r.FetchThumbnail;
  n.OTPPreview = r.OTPPreview;
  n.ColorPreview = r.ColorPreview;
  n.JSONPreview = r.JSONPreview;
  n.QRPreview = r.QRPreview;
  n.VideoPreview = r.VideoPreview;
  n.ArchivePreview = r.ArchivePreview;
  n.CSVPreview = r.CSVPreview;
  n.SpreadsheetPreview = r.SpreadsheetPreview;
  n.RequestTimeoutSec = r.RequestTimeoutSec;
  n.ExcludedDomains = std::move(r.ExcludedDomains);
  return n;
}

bool Settings::Equal(const Settings& other) const { return resolve() == other.resolve(); }

}  // namespace zuvi::builtinpreview
