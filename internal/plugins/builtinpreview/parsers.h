// Readers of untrusted file contents for the typed previews: archives (libarchive), video
// containers (libavformat), QR codes in PNG images (libpng and zbar), delimited tables (our
// own reader) and spreadsheets (libarchive and expat). Each runs under limits of bytes, entries or pixels and a deadline, and returns
// nothing for input it cannot read.
//
// Thread safety: the functions share no state (libavformat logging is silenced once).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::builtinpreview {

using Deadline = std::chrono::steady_clock::time_point;

struct ArchiveLimits {
  uint64_t max_input_bytes = 256ull << 20;  // of the archive read
  int64_t max_entries = 20000;              // headers examined
  size_t max_listed = 100;                  // entries in the preview
};

// The archive format label ("ZIP", "TAR.GZ", "7Z", ...) for a file name, or empty when the name
// is not one of an archive.
std::string ArchiveFormatFromName(std::string_view name);

// Lists an archive read from r. Nothing when it is not a readable archive.
std::optional<ArchivePreview> ReadArchivePreview(base::Reader& r, std::string_view filename,
                                                 Deadline deadline,
                                                 const ArchiveLimits& limits = {});

// The container facts of a video held in bytes (a leading part of the file when the file is
// larger). Nothing when no video stream is found.
std::optional<VideoPreview> ReadVideoPreview(std::string_view bytes, std::string_view filename,
                                             int64_t file_size, Deadline deadline);

inline constexpr int64_t kMaxQRPixels = 8 << 20;
// The text of the first QR code in a PNG image, or nothing.
std::optional<std::string> DecodeQRFromPNG(std::string_view png);

struct TableLimits {
  size_t max_rows = 20;  // data rows in the preview
  size_t max_cols = 32;  // columns in the preview
  size_t max_cell_bytes = 256;
};

// "CSV" or "TSV" for a delimited text file name, else empty.
std::string TableFormatFromName(std::string_view name);

// Reads a delimited table from bytes (the first part of a file of file_size bytes; when the
// file is larger the last incomplete line is dropped and the row count estimated).
std::optional<TablePreview> ReadTablePreview(std::string_view bytes, std::string_view filename,
                                             int64_t file_size, const TableLimits& limits = {});

struct SpreadsheetLimits {
  size_t max_input_bytes = 64u << 20;  // of the file
  int64_t max_entries = 10000;         // ZIP entries examined
  size_t max_part_bytes = 16u << 20;   // one XML part as uncompressed; a larger one is cut
  size_t max_total_bytes = 32u << 20;  // all XML parts taken out together
  size_t max_sheets = 64;              // sheet names listed
  TableLimits table;
};

// "XLSX" for an Office Open XML workbook name (.xlsx, .xlsm), "ODS" for an OpenDocument
// spreadsheet, else empty.
std::string SpreadsheetFormatFromName(std::string_view name);

// The sheet names and the leading rows of one sheet (the active one of a workbook, the first of
// an OpenDocument file) of a spreadsheet held in bytes. Rows without content are skipped; the
// first row with content gives the headers. A sheet part cut at max_part_bytes gives an
// estimated row count. Nothing when the file is not a readable spreadsheet of its name's format,
// holds a document type declaration, or the deadline passes.
std::optional<TablePreview> ReadSpreadsheetPreview(std::string_view bytes,
                                                   std::string_view filename, Deadline deadline,
                                                   const SpreadsheetLimits& limits = {});

}  // namespace zuvi::builtinpreview
