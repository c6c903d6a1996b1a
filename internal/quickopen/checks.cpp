#include <algorithm>
#include <array>
#include <string>

#include "base/fs.h"
#include "base/text.h"
#include "internal/localpaths/localpaths.h"
#include "internal/quickopen/quickopen.h"
#include "plugin/plugin.h"

namespace zuvi::quickopen {

namespace {

constexpr size_t kMaxText = 8192;

constexpr std::array<std::string_view, 16> kAppSchemes = {
    "vscode", "vscode-insiders", "cursor", "obsidian", "notion",  "figma",  "linear",
    "slack",  "discord",         "tg",     "zoommtg",  "raycast", "iterm2", "warp",
    "zed",    "weixin"};

// Programs, scripts and installers, which are never opened directly; ".desktop" is this system's
// launcher entry, which the default application would run.
constexpr std::array<std::string_view, 42> kDeniedExtensions = {
    ".exe", ".msi",  ".msix", ".bat",     ".cmd", ".com",    ".ps1",      ".vbs",      ".vbe",
    ".js",  ".jse",  ".wsf",  ".wsh",     ".scr", ".pif",    ".cpl",      ".reg",      ".lnk",
    ".inf", ".hta",  ".app",  ".command", ".dmg", ".pkg",    ".mpkg",     ".workflow", ".action",
    ".sh",  ".bash", ".zsh",  ".ksh",     ".csh", ".run",    ".appimage", ".deb",      ".rpm",
    ".jar", ".py",   ".rb",   ".pl",      ".php", ".desktop"};

base::Status Invalid() { return base::Err(kErrInvalidTarget); }

bool Printable(std::string_view text, bool allow_space) {
  if (text.empty() || text.size() > kMaxText || !base::ValidUTF8(text)) return false;
  for (auto [r, off, size] : base::Runes(text)) {
    if (base::IsControl(r)) return false;
    if (!allow_space && base::IsSpace(r)) return false;
  }
  return true;
}

bool ValidSchemeText(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// An application link: "scheme:" followed by "//authority[path]", an opaque part, or a path.
bool AppLinkHasTarget(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  if (rest.starts_with("//")) {
    std::string_view after = rest.substr(2);
    const size_t end = after.find('/');
    std::string_view authority = after.substr(0, end);
    std::string_view path = end == std::string_view::npos ? "" : after.substr(end);
    const size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (const size_t colon = host.rfind(':');
        colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
      std::string_view port = host.substr(colon + 1);
      if (!std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;  // not a URL
      }
      host = host.substr(0, colon);
    }
    if (!host.empty()) return true;
    while (path.starts_with('/')) path.remove_prefix(1);
    return !path.empty();
  }
  if (!rest.empty() && !rest.starts_with('/')) return true;  // opaque
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return !rest.empty();
}

std::string Extension(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base::AsciiLower(base.substr(dot));
}

bool Denied(std::string_view path) {
  const std::string ext = Extension(path);
  return !ext.empty() && std::find(kDeniedExtensions.begin(), kDeniedExtensions.end(), ext) !=
                             kDeniedExtensions.end();
}

}  // namespace

bool AllowedAppURIScheme(std::string_view scheme) {
  const std::string lower = base::AsciiLower(scheme);
  return std::find(kAppSchemes.begin(), kAppSchemes.end(), lower) != kAppSchemes.end();
}

base::Status ValidateURI(std::string_view text) {
  if (plugin::ValidatePluginOpenURL(text)) return {};
  if (!Printable(text, false)) return Invalid();
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Invalid();
  const std::string_view scheme = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  if (!ValidSchemeText(scheme) || !ValidEscapes(rest)) return Invalid();
  if (!AllowedAppURIScheme(scheme) || !AppLinkHasTarget(rest)) return Invalid();
  return {};
}

base::Status ValidateRevealPath(std::string_view path) {
  if (!Printable(path, true) || !path.starts_with('/')) return Invalid();
  if (!base::Stat(localpaths::CleanPath(path))) return Invalid();
  return {};
}

base::Status ValidateFilePath(std::string_view path) {
  ZUVI_RETURN_IF_ERROR(ValidateRevealPath(path));
  const std::string cleaned = localpaths::CleanPath(path);
  base::Result<base::FileInfo> info = base::Stat(cleaned);
  if (!info || !info->IsRegular()) return Invalid();
  // The launcher would run a file marked executable, whatever its name.
  if ((info->mode & 0111) != 0) return Invalid();
  if (Denied(cleaned)) return Invalid();
  // A link named like a document may lead to a program.
  base::Result<std::string> target = base::Canonical(cleaned);
  if (!target || Denied(*target)) return Invalid();
  return {};
}

}  // namespace zuvi::quickopen
