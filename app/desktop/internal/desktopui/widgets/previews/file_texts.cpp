#include "app/desktop/internal/desktopui/widgets/previews/file_texts.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "base/text.h"

namespace zuvi::desktopui::previews {
namespace {

namespace bp = builtinpreview;

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

// A translated pattern with its "%d"s (or "%s"s) filled in order.
std::string Fill(const ViewState& v, std::string_view key,
                 std::initializer_list<std::string> values) {
  std::string text = Tr(v, key);
  size_t from = 0;
  for (const std::string& value : values) {
    size_t d = text.find("%d", from), s = text.find("%s", from);
    size_t at = std::min(d, s);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

// key holds one "%d": the count, in the plural form it takes in the language.
std::string Count(const ViewState& v, int64_t n, std::string_view key) {
  return TrCount(v, key, n);
}

std::string RowCount(const ViewState& v, const bp::TablePreview& p) {
  return (p.EstimatedRows ? "~" : "") + Count(v, p.TotalRows, "%d 行");
}

std::string VideoTitle(const ViewState& v, const Entry& e, const bp::VideoPreview& p) {
  return p.Filename.empty() ? EntryTitle(v, e) : p.Filename;
}

}  // namespace

std::vector<std::string> NonEmptyTrimmedLines(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t cut = text.find('\n');
    std::string_view line = base::TrimSpace(text.substr(0, cut));
    if (!line.empty()) out.emplace_back(line);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return out;
}

std::string VideoAudioText(const ViewState& v, const bp::VideoPreview& p) {
  if (p.HasAudio.has_value() && !*p.HasAudio) return Tr(v, "无音轨");
  return p.AudioCodec;
}

bool VideoPortrait(const bp::VideoPreview& p) {
  return p.Width > 0 && p.Height > 0 && p.Width < p.Height;
}

std::string VideoPreviewSpecLine(const ViewState& v, const bp::VideoPreview& p) {
  return Join({p.ResolutionTier(), p.FPS > 0 ? fmt::format("{}fps", p.FPS) : "", p.VideoCodec,
               VideoAudioText(v, p)});
}

std::string VideoPreviewExcerpt(const ViewState& v, const bp::VideoPreview& p) {
  return Join({p.Container, p.FormatDuration(), VideoPreviewSpecLine(v, p)});
}

std::string VideoPreviewCopySummary(const ViewState& v, const Entry& e, const bp::VideoPreview& p) {
  std::string name = VideoTitle(v, e, p);
  std::string rest =
      Join({p.Container, p.FormatDuration(),
            p.Width > 0 && p.Height > 0 ? fmt::format("{}x{}", p.Width, p.Height) : "",
            p.FPS > 0 ? fmt::format("{}fps", p.FPS) : "", p.VideoCodec, VideoAudioText(v, p),
            p.FormatBitrate()});
  return rest.empty() ? name : name + " (" + rest + ")";
}

std::string VideoDimensionsText(const bp::VideoPreview& p) {
  if (p.Width >= 1 && p.Height >= 1) {
    std::string out = fmt::format("{} × {}", p.Width, p.Height);
    if (p.FPS >= 1) out += fmt::format(" · {} fps", p.FPS);
    return out;
  }
  if (p.FPS > 0) return fmt::format("{} fps", p.FPS);
  return std::string(kNoValue);
}

std::string ArchivePreviewExcerpt(const ViewState& v, const bp::ArchivePreview& p) {
  return Join({p.Format, p.TotalFiles > 0 ? Count(v, p.TotalFiles, "%d 个文件") : "",
               p.TotalDirs > 0 ? Count(v, p.TotalDirs, "%d 个文件夹") : ""});
}

std::string ArchivePreviewSummary(const ViewState& v, const bp::ArchivePreview& p) {
  return Join({p.TotalFiles > 0 ? Count(v, p.TotalFiles, "%d 个文件") : "",
               p.TotalDirs > 0 ? Count(v, p.TotalDirs, "%d 个文件夹") : "",
               p.UncompressedBytes > 0
                   ? Tr(v, "解压后") + " " + LocalNumber(v, HumanBytes(p.UncompressedBytes))
                   : ""});
}

std::string ArchiveEntryMeta(const ViewState& v, const bp::ArchiveEntry& e) {
  if (e.IsDir && e.ChildCount > 0) return Count(v, e.ChildCount, "%d 项");
  if (e.Size > 0) return LocalNumber(v, HumanBytes(e.Size));
  return "";
}

std::string ArchiveFooterText(const ViewState& v, const bp::ArchivePreview& p, size_t shown) {
  size_t n = p.Entries.size(), s = std::min(n, shown);
  if (p.Truncated || s < n) return Fill(v, "仅显示第一层前 %d 项", {std::to_string(s)});
  return Fill(v, "第一层共 %d 项", {std::to_string(n)});
}

std::string TablePreviewExcerpt(const ViewState& v, const bp::TablePreview& p) {
  return Join({p.Format, p.TotalCols >= 1 ? Count(v, p.TotalCols, "%d 列") : "",
               p.TotalRows > 0 ? RowCount(v, p) : ""});
}

std::string TablePreviewSubtitle(const ViewState& v, const bp::TablePreview& p) {
  return Join(
      {p.ActiveSheet,
       p.Sheets.size() >= 2 ? Fill(v, "共 %d 个工作表", {std::to_string(p.Sheets.size())}) : "",
       p.TotalCols > 0 ? RowCount(v, p) + " × " + Count(v, p.TotalCols, "%d 列") : ""});
}

std::string TableFooterInfo(const ViewState& v, const bp::TablePreview& p, size_t columns) {
  if (columns == 0 && !p.Sheets.empty()) {
    return Fill(v, "共 %d 个工作表", {std::to_string(p.Sheets.size())});
  }
  std::string out = Fill(v, "已预览前 %d 行", {std::to_string(p.Rows.size())});
  if (static_cast<int64_t>(columns) < p.TotalCols) {
    out += Fill(v, " · 仅显示前 %d/%d 列", {std::to_string(columns), std::to_string(p.TotalCols)});
  }
  return out;
}

std::string TableFooterFormat(const bp::TablePreview& p) {
  return p.Delimiter.empty() ? p.Format : p.Format + " · " + p.Delimiter;
}

}  // namespace zuvi::desktopui::previews
