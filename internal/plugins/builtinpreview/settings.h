// The preview plugin's user settings ("preview" table of the instance "builtin.preview"): one
// switch per kind of preview, the request time limit of page fetches and the excluded domains.
//
// Thread safety: a plain value; every operation takes it by value and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::builtinpreview {

struct resolvedSettings {
  bool LinkPreview = true;
  bool FetchFavicon = true;
  bool FetchThumbnail = true;
  bool OTPPreview = true;
  bool ColorPreview = true;
  bool JSONPreview = true;
  bool QRPreview = true;
  bool VideoPreview = true;
  bool ArchivePreview = true;
  bool CSVPreview = true;
  bool SpreadsheetPreview = true;
  int64_t RequestTimeoutSec = 8;
  std::vector<std::string> ExcludedDomains;  // trimmed, lower case, no trailing ".", sorted, unique
  friend bool operator==(const resolvedSettings&, const resolvedSettings&) = default;
};

struct Settings {
  std::optional<bool> LinkPreview;
  std::optional<bool> FetchFavicon;
  std::optional<bool> FetchThumbnail;
  std::optional<bool> OTPPreview;
  std::optional<bool> ColorPreview;
  std::optional<bool> JSONPreview;
  std::optional<bool> QRPreview;
  std::optional<bool> VideoPreview;
  std::optional<bool> ArchivePreview;
  std::optional<bool> CSVPreview;
  std::optional<bool> SpreadsheetPreview;
  int64_t RequestTimeoutSec = 0;
  std::vector<std::string> ExcludedDomains;

  bool LinkPreviewEnabled() const;
  bool FetchFaviconEnabled() const;
  bool FetchThumbnailEnabled() const;
  bool OTPPreviewEnabled() const;
  bool ColorPreviewEnabled() const;
  bool JSONPreviewEnabled() const;
  bool QRPreviewEnabled() const;
  bool VideoPreviewEnabled() const;
  bool ArchivePreviewEnabled() const;
  bool CSVPreviewEnabled() const;
  bool SpreadsheetPreviewEnabled() const;

  base::Status Validate() const;
  Settings Normalized() const;
  bool Equal(const Settings& other) const;
  resolvedSettings resolve() const;
};

}  // namespace zuvi::builtinpreview

template <>
struct zuvi::base::json::Fields<zuvi::builtinpreview::Settings> {
  using S = zuvi::builtinpreview::Settings;
  static constexpr auto kList =
      json::FieldList{json::Field("link_preview", &S::LinkPreview, json::kOmitEmpty),
                      json::Field("fetch_favicon", &S::FetchFavicon, json::kOmitEmpty),
                      json::Field("fetch_thumbnail", &S::FetchThumbnail, json::kOmitEmpty),
                      json::Field("otp_preview", &S::OTPPreview, json::kOmitEmpty),
                      json::Field("color_preview", &S::ColorPreview, json::kOmitEmpty),
                      json::Field("json_preview", &S::JSONPreview, json::kOmitEmpty),
                      json::Field("qr_preview", &S::QRPreview, json::kOmitEmpty),
                      json::Field("video_preview", &S::VideoPreview, json::kOmitEmpty),
                      json::Field("archive_preview", &S::ArchivePreview, json::kOmitEmpty),
                      json::Field("csv_preview", &S::CSVPreview, json::kOmitEmpty),
                      json::Field("spreadsheet_preview", &S::SpreadsheetPreview, json::kOmitEmpty),
                      json::Field("request_timeout_sec", &S::RequestTimeoutSec, json::kOmitEmpty),
                      json::Field("excluded_domains", &S::ExcludedDomains, json::kOmitEmpty)};
};
