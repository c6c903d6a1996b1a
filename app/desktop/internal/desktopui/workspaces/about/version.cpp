#include "app/desktop/internal/desktopui/workspaces/about/version.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/observability/generation.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::desktopui::about {

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The instructions of the owners this page knows; any other owner gets the generic row.
// clang-format off
constexpr std::string_view kPackageTitle = "请通过系统包管理器升级";
constexpr std::array<std::pair<std::string_view, ManualUpdate>, 8> kManualUpdates = {{
    {"Snap", {kPackageTitle, "你当前通过 Snap 安装了 Zuvi，请在终端执行以下命令升级：", "sudo snap refresh riraderidide"}},
    {"Scoop", {kPackageTitle, "你当前通过 Scoop 安装了 Zuvi，请在终端执行以下命令升级：", "scoop update riraderidide"}},
    {"winget", {kPackageTitle, "你当前通过 winget 安装了 Zuvi，请在终端执行以下命令升级：", "winget upgrade RiraDeriDide.RiraDeriDide"}},
    {"Flatpak", {kPackageTitle, "你当前通过 Flatpak 安装了 Zuvi，请在终端执行以下命令升级：", "flatpak update"}},
    {"AppImage", {"请下载新的 AppImage", "当前版本不支持 AppImage 原地自更新——请从发布页下载新的 AppImage 文件（你的数据目录不受影响）。", ""}},
    {"Homebrew", {kPackageTitle, "你当前通过 Homebrew 安装了 Zuvi，请在终端执行以下命令升级：", "brew upgrade --cask riraderidide"}},
    {"Chocolatey", {kPackageTitle, "你当前通过 Chocolatey 安装了 Zuvi，请在终端执行以下命令升级：", "choco upgrade riraderidide"}},
    {"portable archive", {"请下载新的便携版", "你正在运行便携版，它不会原地自更新——请从发布页下载新的便携版压缩包并替换可执行文件（你的数据目录不受影响）。", ""}},
}};
constexpr ManualUpdate kGenericUpdate = {kPackageTitle, "你当前通过系统包管理器安装了 Zuvi，请使用安装时对应的包管理器进行升级。", ""};
// clang-format on

}  // namespace

VersionParts AboutVersionParts(std::string_view version_override, std::string_view build_override) {
  std::string_view v = base::TrimSpace(version_override);
  std::string_view b = base::TrimSpace(build_override);
  return {.version = std::string(v.empty() ? base::TrimSpace(releaseinfo::Version()) : v),
          .build = std::string(b.empty() ? base::TrimSpace(releaseinfo::BuildNumber()) : b)};
}

std::string AboutDisplayVersion(const VersionParts& p) {
  if (p.version.empty()) return "...";
  if (p.version == "dev" || p.build.empty() || p.build == "0" || Contains(p.version, "(")) {
    return p.version;
  }
  return fmt::format("{} ({})", p.version, p.build);
}

BuildIdentity ThisBuild() {
  return {.commit = releaseinfo::SourceSha(),
          .os = observability::HostOs(),
          .arch = observability::HostArch()};
}

std::string AboutDiagnosticVersion(std::string_view display_version, const BuildIdentity& build) {
  std::string text = fmt::format("Zuvi {} \u00b7 {}/{}", display_version, build.os, build.arch);
  std::string_view commit = base::TrimSpace(build.commit);
  if (commit.empty() || commit == "unknown") return text;
  return fmt::format("{} ({})", text, commit.substr(0, 7));
}

std::string ConfiguredChannel(std::string_view configured) {
  return configured == "alpha" ? "alpha" : "stable";
}

std::string ParseAboutChannel(std::string_view version, std::string_view configured_channel) {
  const std::string v = Lower(version);
  if (Contains(v, "-alpha")) return "alpha";
  if (Contains(v, "-beta")) return "beta";
  if (Contains(v, "-rc")) return "rc";
  const bool alpha = configured_channel == "alpha";
  if (v == "dev") return alpha ? "alpha" : "dev";
  return alpha ? "alpha" : "stable";
}

bool OwnedElsewhere(std::string_view owner) { return !owner.empty() && owner != "direct"; }

std::string OwnerDisplayName(std::string_view owner,
                             const std::function<std::string(std::string_view)>& tr) {
  if (owner == "portable archive") return tr("便携版");
  if (owner == "system package manager") return tr("系统包管理器");
  return std::string(owner);
}

ManualUpdate ManualUpdateDetails(std::string_view owner) {
  for (const auto& [name, details] : kManualUpdates) {
    if (name == owner) return details;
  }
  return kGenericUpdate;
}

}  // namespace zuvi::desktopui::about
