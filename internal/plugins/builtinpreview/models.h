// The JSON form of the typed preview payloads (records.h), written and read through base/json.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::base::json {

template <>
struct Fields<zuvi::builtinpreview::ArchiveEntry> {
  using T = zuvi::builtinpreview::ArchiveEntry;
  static constexpr auto kList = FieldList{
      Field("name", &T::Name), Field("is_dir", &T::IsDir, kOmitEmpty),
      Field("size", &T::Size, kOmitEmpty), Field("child_count", &T::ChildCount, kOmitEmpty)};
};

template <>
struct Fields<zuvi::builtinpreview::ArchivePreview> {
  using T = zuvi::builtinpreview::ArchivePreview;
  static constexpr auto kList =
      FieldList{Field("filename", &T::Filename, kOmitEmpty),
                Field("format", &T::Format),
                Field("total_files", &T::TotalFiles, kOmitEmpty),
                Field("total_dirs", &T::TotalDirs, kOmitEmpty),
                Field("compressed_bytes", &T::CompressedBytes, kOmitEmpty),
                Field("uncompressed_bytes", &T::UncompressedBytes, kOmitEmpty),
                Field("entries", &T::Entries, kOmitEmpty),
                Field("truncated", &T::Truncated, kOmitEmpty),
                Field("file_count", &T::FileCount, kOmitEmpty),
                Field("archive_count", &T::ArchiveCount, kOmitEmpty)};
};

template <>
struct Fields<zuvi::builtinpreview::TablePreview> {
  using T = zuvi::builtinpreview::TablePreview;
  static constexpr auto kList = FieldList{Field("filename", &T::Filename, kOmitEmpty),
                                          Field("format", &T::Format),
                                          Field("delimiter", &T::Delimiter, kOmitEmpty),
                                          Field("sheets", &T::Sheets, kOmitEmpty),
                                          Field("active_sheet", &T::ActiveSheet, kOmitEmpty),
                                          Field("headers", &T::Headers, kOmitEmpty),
                                          Field("rows", &T::Rows, kOmitEmpty),
                                          Field("total_rows", &T::TotalRows, kOmitEmpty),
                                          Field("estimated_rows", &T::EstimatedRows, kOmitEmpty),
                                          Field("total_cols", &T::TotalCols, kOmitEmpty),
                                          Field("truncated", &T::Truncated, kOmitEmpty),
                                          Field("file_count", &T::FileCount, kOmitEmpty)};
};

template <>
struct Fields<zuvi::builtinpreview::VideoPreview> {
  using T = zuvi::builtinpreview::VideoPreview;
  static constexpr auto kList = FieldList{Field("filename", &T::Filename, kOmitEmpty),
                                          Field("container", &T::Container),
                                          Field("duration_ms", &T::DurationMS, kOmitEmpty),
                                          Field("width", &T::Width, kOmitEmpty),
                                          Field("height", &T::Height, kOmitEmpty),
                                          Field("fps", &T::FPS, kOmitEmpty),
                                          Field("video_codec", &T::VideoCodec, kOmitEmpty),
                                          Field("audio_codec", &T::AudioCodec, kOmitEmpty),
                                          Field("has_audio", &T::HasAudio, kOmitEmpty),
                                          Field("bitrate_bps", &T::BitrateBPS, kOmitEmpty),
                                          Field("file_count", &T::FileCount, kOmitEmpty),
                                          Field("video_count", &T::VideoCount, kOmitEmpty)};
};

template <>
struct Fields<zuvi::builtinpreview::JSONSummary> {
  using T = zuvi::builtinpreview::JSONSummary;
  static constexpr auto kList = FieldList{Field("kind", &T::Kind), Field("count", &T::Count)};
};

template <>
struct Fields<zuvi::builtinpreview::VerificationCodeRange> {
  using T = zuvi::builtinpreview::VerificationCodeRange;
  static constexpr auto kList = FieldList{Field("start", &T::Start), Field("end", &T::End)};
};

// The colour as an array of three numbers 0 to 255.
template <>
struct Codec<zuvi::builtinpreview::RGBColor> {
  static Status Write(std::string& out, const zuvi::builtinpreview::RGBColor& c);
  static Status Read(const Value& v, zuvi::builtinpreview::RGBColor& out,
                     const ReadOptions& options);
};

}  // namespace zuvi::base::json
