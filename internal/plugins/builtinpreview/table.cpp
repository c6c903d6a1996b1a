// Delimited table files (CSV and TSV) through our own reader.

#include <string>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinpreview/parsers.h"
#include "internal/plugins/delimited/delimited.h"

namespace zuvi::builtinpreview {
namespace {

std::string Cell(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::vector<std::string> Cells(const std::vector<std::string>& fields, const TableLimits& limits) {
  std::vector<std::string> out;
  for (size_t i = 0; i < fields.size() && i < limits.max_cols; ++i) {
    out.push_back(Cell(fields[i], limits.max_cell_bytes));
  }
  return out;
}

}  // namespace

std::string TableFormatFromName(std::string_view name) {
  std::string lower = base::AsciiLower(base::TrimSpace(name));
  if (lower.size() > 4 && lower.ends_with(".csv")) return "CSV";
  if ((lower.size() > 4 && lower.ends_with(".tsv")) ||
      (lower.size() > 4 && lower.ends_with(".tab"))) {
    return "TSV";
  }
  return "";
}

std::optional<TablePreview> ReadTablePreview(std::string_view bytes, std::string_view filename,
                                             int64_t file_size, const TableLimits& limits) {
  std::string format = TableFormatFromName(filename);
  if (format.empty()) return std::nullopt;
  bool partial = file_size > static_cast<int64_t>(bytes.size());
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  if (partial) {
    size_t nl = bytes.rfind('\n');
    bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(0, nl + 1);
  }
  char delim = format == "TSV" ? '\t' : ',';
  plugins::delimited::Reader reader(bytes, delim);
  TablePreview t;
  t.Filename = std::string(filename);
  t.Format = format;
  t.Delimiter = std::string(1, delim);
  std::vector<std::string> fields;
  int64_t data_rows = 0;
  bool first = true;
  for (;;) {
    auto more = reader.Next(fields);
    if (!more) {
      if (first) return std::nullopt;
      t.Truncated = true;  // a malformed record ends the listing
      partial = true;
      break;
    }
    if (!*more) break;
    if (first) {
      first = false;
      t.TotalCols = static_cast<int64_t>(fields.size());
      t.Headers = Cells(fields, limits);
      if (fields.size() > limits.max_cols) t.Truncated = true;
      continue;
    }
    ++data_rows;
    if (t.Rows.size() < limits.max_rows) {
      t.Rows.push_back(Cells(fields, limits));
      if (fields.size() > limits.max_cols) t.Truncated = true;
    } else {
      t.Truncated = true;
    }
  }
  if (first) return std::nullopt;
  t.TotalRows = data_rows;
  if (partial && reader.offset() > 0 && file_size > 0) {
    t.EstimatedRows = true;
    double scale = static_cast<double>(file_size) / static_cast<double>(reader.offset());
    t.TotalRows = static_cast<int64_t>(static_cast<double>(data_rows) * scale);
    t.Truncated = true;
  }
  t.FileCount = 1;
  return t;
}

}  // namespace zuvi::builtinpreview
