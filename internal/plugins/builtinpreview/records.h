// The payloads of the typed previews (annotations of the preview plugin) and the functions that
// read, check, compare and label them (their JSON form is models.h). The history views use the same
// functions to cross-check an annotation against the entry before showing it.
//
// Annotation types: "archive_preview.v1", "table_preview.v1", "video_preview.v1",
// "json_preview.v1", "color_preview.v1", "qr_preview.v1", "otp_preview.v1".
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::builtinpreview {

inline constexpr std::string_view kArchivePreviewType = "archive_preview.v1";
inline constexpr std::string_view kTablePreviewType = "table_preview.v1";
inline constexpr std::string_view kVideoPreviewType = "video_preview.v1";
inline constexpr std::string_view kJSONPreviewType = "json_preview.v1";
inline constexpr std::string_view kColorPreviewType = "color_preview.v1";
inline constexpr std::string_view kQRPreviewType = "qr_preview.v1";
inline constexpr std::string_view kOTPPreviewType = "otp_preview.v1";
inline constexpr std::string_view kLinkPreviewType = "link_preview.v1";

struct ArchiveEntry {
  std::string Name;
  bool IsDir = false;
  int64_t Size = 0;
  int64_t ChildCount = 0;
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

struct ArchivePreview {
  std::string Filename;
  std::string Format;
  int64_t TotalFiles = 0;
  int64_t TotalDirs = 0;
  int64_t CompressedBytes = 0;
  int64_t UncompressedBytes = 0;
  std::vector<ArchiveEntry> Entries;
  bool Truncated = false;
  int64_t FileCount = 0;
  int64_t ArchiveCount = 0;

  std::string SearchTerms() const;
  bool Equal(const ArchivePreview& o) const { return *this == o; }
  friend bool operator==(const ArchivePreview&, const ArchivePreview&) = default;
};

struct TablePreview {
  std::string Filename;
  std::string Format;
  std::string Delimiter;
  std::vector<std::string> Sheets;
  std::string ActiveSheet;
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;
  int64_t TotalRows = 0;
  bool EstimatedRows = false;
  int64_t TotalCols = 0;
  bool Truncated = false;
  int64_t FileCount = 0;

  std::string SearchTerms() const;
  bool Equal(const TablePreview& o) const { return *this == o; }
  friend bool operator==(const TablePreview&, const TablePreview&) = default;
};

struct VideoPreview {
  std::string Filename;
  std::string Container;
  int64_t DurationMS = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t FPS = 0;
  std::string VideoCodec;
  std::string AudioCodec;
  std::optional<bool> HasAudio;
  int64_t BitrateBPS = 0;
  int64_t FileCount = 0;
  int64_t VideoCount = 0;

  bool Valid() const;
  bool Portrait() const;
  std::string ResolutionTier() const;
  std::string AspectLabel() const;
  std::string FormatDuration() const;
  std::string FormatBitrate() const;
  bool Equal(const VideoPreview& o) const { return *this == o; }
  friend bool operator==(const VideoPreview&, const VideoPreview&) = default;
};

struct JSONSummary {
  std::string Kind;  // "object" or "array"
  int64_t Count = 0;
  friend bool operator==(const JSONSummary&, const JSONSummary&) = default;
};

struct RGBColor {
  std::array<uint8_t, 3> rgb{};
  // "#" and six upper-case hexadecimal digits.
  std::string Hex() const;
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

struct VerificationCodeRange {
  int64_t Start = 0;
  int64_t End = 0;
  friend bool operator==(const VerificationCodeRange&, const VerificationCodeRange&) = default;
};

// Payload readers: the record, or nothing for an empty payload, bad JSON or a blank format.
std::optional<ArchivePreview> ParseArchivePreview(std::string_view payload);
std::optional<TablePreview> ParseTablePreview(std::string_view payload);

bool validPreviewToken(std::string_view s);
// "MP4", "MOV", "M4V", "MKV", "WebM" or "AVI" by the file name's extension, else empty.
std::string VideoContainerFromName(std::string_view name);
bool IsVideoFilename(std::string_view name);

// "#rgb", "#rrggbb" or "rgb(r, g, b)" (commas or white space), any case.
std::optional<RGBColor> ParseColor(std::string_view text);

// Called with each member's key (or an array element's decimal index) and its raw value text.
using JSONVisitor = std::function<void(std::string_view key, std::string_view raw_value)>;
// The kind and size of a JSON object or array of at most 32,768 bytes, read strictly.
std::optional<JSONSummary> ReadJSONPreview(std::string_view text,
                                           const JSONVisitor& visitor = nullptr);

bool ValidQRText(std::string_view text);

// The byte range of the one verification code in text, or nothing (none, or ambiguous).
std::optional<VerificationCodeRange> FindVerificationCode(std::string_view text);
bool isNumberTokenRune(char32_t r);

}  // namespace zuvi::builtinpreview
