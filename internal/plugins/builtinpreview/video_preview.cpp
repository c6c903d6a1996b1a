// Video previews: validity and display labels.

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::builtinpreview {

bool validPreviewToken(std::string_view s) {
  return base::ValidUTF8(s) && !base::ContainsControl(s);
}

bool VideoPreview::Valid() const {
  if (Container.empty() || Container.size() > 16 || !validPreviewToken(Container)) return false;
  if (Filename.size() > 256 || (!Filename.empty() && !validPreviewToken(Filename))) return false;
  for (const std::string* codec : {&VideoCodec, &AudioCodec}) {
    if (codec->size() > 32 || (!codec->empty() && !validPreviewToken(*codec))) return false;
  }
  for (int64_t n : {DurationMS, Width, Height, FPS, BitrateBPS, FileCount, VideoCount}) {
    if (n < 0) return false;
  }
  return true;
}

bool VideoPreview::Portrait() const { return Width > 0 && Height > 0 && Width < Height; }

std::string VideoPreview::ResolutionTier() const {
  if (Width <= 0 || Height <= 0) return "";
  int64_t shorter = std::min(Width, Height);
  int64_t longer = std::max(Width, Height);
  if (shorter >= 2160 || longer >= 3840) return "4K";
  if (shorter >= 1440 || longer >= 2560) return "2K";
  if (shorter >= 1080 || longer >= 1920) return "1080p";
  if (shorter >= 720 || longer >= 1280) return "720p";
  if (shorter >= 480) return "480p";
  return fmt::format("{}p", shorter);
}

std::string VideoPreview::AspectLabel() const {
  if (Width <= 0 || Height <= 0) return Container;
  double ratio = static_cast<double>(Width) / static_cast<double>(Height);
  auto near = [&](double target, double tolerance) {
    return std::fabs(ratio - target) < tolerance;
  };
  if (near(16.0 / 9.0, 0.08)) return "16:9";
  if (near(0.5625, 0.06)) return "9:16";
  if (near(1.0, 0.05)) return "1:1";
  if (near(4.0 / 3.0, 0.06)) return "4:3";
  if (near(0.75, 0.06)) return "3:4";
  if (near(7.0 / 3.0, 0.12)) return "21:9";
  return Width >= Height ? "16:9" : "9:16";
}

std::string VideoPreview::FormatDuration() const {
  if (DurationMS <= 0) return "";
  int64_t seconds = std::llround(static_cast<double>(DurationMS) / 1000.0);
  if (seconds < 1) seconds = 1;
  int64_t hours = seconds / 3600;
  int64_t minutes = (seconds % 3600) / 60;
  int64_t secs = seconds % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{:02}:{:02}", minutes, secs);
}

std::string VideoPreview::FormatBitrate() const {
  if (BitrateBPS <= 0) return "";
  if (BitrateBPS >= 1000000) {
    return fmt::format("{:.1f} Mbps", static_cast<double>(BitrateBPS) / 1e6);
  }
  if (BitrateBPS < 1000) return fmt::format("{} bps", BitrateBPS);
  return fmt::format("{:.0f} Kbps", static_cast<double>(BitrateBPS) / 1000.0);
}

std::string VideoContainerFromName(std::string_view name) {
  name = base::TrimSpace(name);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view ext = name.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return "";
  std::string lower = base::AsciiLower(ext);
  if (lower == ".mp4") return "MP4";
  if (lower == ".mov") return "MOV";
  if (lower == ".m4v") return "M4V";
  if (lower == ".mkv") return "MKV";
  if (lower == ".webm") return "WebM";
  if (lower == ".avi") return "AVI";
  return "";
}

bool IsVideoFilename(std::string_view name) { return !VideoContainerFromName(name).empty(); }

}  // namespace zuvi::builtinpreview
