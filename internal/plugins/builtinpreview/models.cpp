// Archive, table and video previews: payload readers, search texts and display labels.

#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/plugins/builtinpreview/models.h"

namespace zuvi::builtinpreview {
namespace {

template <typename T>
std::optional<T> ParseFormatted(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  auto v = base::json::Unmarshal<T>(payload, base::json::kLenient);
  if (!v || base::TrimSpace(v->Format).empty()) return std::nullopt;
  return std::move(*v);
}

void AppendWord(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(word);
}

}  // namespace

std::optional<ArchivePreview> ParseArchivePreview(std::string_view payload) {
  return ParseFormatted<ArchivePreview>(payload);
}

std::optional<TablePreview> ParseTablePreview(std::string_view payload) {
  return ParseFormatted<TablePreview>(payload);
}

std::string ArchivePreview::SearchTerms() const {
  std::string out;
  if (!Format.empty()) {
    AppendWord(out, Format);
    AppendWord(out, base::AsciiLower(Format));
  }
  AppendWord(out, "archive");
  AppendWord(out, "压缩包");
  size_t n = 0;
  for (const ArchiveEntry& e : Entries) {
    if (n++ >= 16) break;
    AppendWord(out, e.Name);
  }
  return out;
}

std::string TablePreview::SearchTerms() const {
  std::string out;
  if (!Format.empty()) {
    AppendWord(out, Format);
    AppendWord(out, base::AsciiLower(Format));
  }
  AppendWord(out, "table");
  AppendWord(out, "spreadsheet");
  AppendWord(out, "表格");
  for (const std::string& s : Sheets) AppendWord(out, s);
  for (const std::string& h : Headers) AppendWord(out, h);
  return out;
}

}  // namespace zuvi::builtinpreview
