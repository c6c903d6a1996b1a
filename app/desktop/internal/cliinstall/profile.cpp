// The PATH block in the shell profile, for a bin directory that is not on PATH yet. The block is
// added whole and removed whole, so removing the tools gives the profile back as it was; the
// marker in the bin directory says that the block is the installer's.
#include "app/desktop/internal/cliinstall/internal.h"
#include "base/fs.h"

namespace zuvi::cliinstall::internal {
namespace {

constexpr size_t kMaxProfileBytes = 1 << 20;
constexpr std::string_view kBegin = "# >>> zuvi command-line tools >>>\n";
constexpr std::string_view kEnd = "# <<< zuvi command-line tools <<<\n";

// One shell word for any text: single quotes, with each quote closed, escaped and reopened.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool OnSearchPath(const Layout& l) {
  size_t start = 0;
  while (start <= l.path_env.size()) {
    size_t end = l.path_env.find(':', start);
    if (end == std::string::npos) end = l.path_env.size();
    const std::string dir = l.path_env.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/' && (SamePath(dir, l.bin) || SameDirectory(dir, l.bin))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The marker: absent (false), the installer's own (true), or a Problem.
base::Result<bool> MarkerState(const Layout& l) {
  const std::string path = l.In(kPathMarkerName);
  auto info = base::Lstat(path);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return false;
    return base::Err(std::move(info).error());
  }
  if (!info->IsRegular() || info->size != static_cast<int64_t>(l.bin.size())) {
    return base::Err(MakeProblem(kErrExistingCommand, path));
  }
  auto text = base::ReadFile(path, l.bin.size() + 1);
  if (!text) return base::Err(std::move(text).error());
  if (*text != l.bin) return base::Err(MakeProblem(kErrExistingCommand, path));
  return true;
}

// The profile's content, or nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadProfile(const Layout& l) {
  auto text = base::ReadFile(l.profile, kMaxProfileBytes);
  if (!text) {
    if (text.error().Is(base::kErrNotExist)) return std::nullopt;
    return base::Err(std::move(text).error());
  }
  return std::optional<std::string>(std::move(*text));
}

// Writes the profile, through a link when it is one (a profile kept elsewhere stays there), with
// its permission bits kept.
base::Status WriteProfile(const Layout& l, std::string_view text) {
  std::string path = l.profile;
  uint32_t mode = 0644;
  if (auto real = base::Canonical(l.profile); real) {
    path = *real;
    if (auto info = base::Stat(path); info) mode = info->mode;
  }
  return base::AtomicReplace(path, text, mode);
}

}  // namespace

std::string PathBlock(std::string_view bin) {
  return std::string(kBegin) + "export PATH=" + ShellQuote(bin) + ":\"$PATH\"\n" +
         std::string(kEnd);
}

base::Result<bool> OnPath(const Layout& l) {
  if (OnSearchPath(l)) return true;
  ZUVI_ASSIGN_OR_RETURN(const bool marker, MarkerState(l));
  if (!marker) return false;
  ZUVI_ASSIGN_OR_RETURN(const std::optional<std::string> profile, ReadProfile(l));
  return profile && profile->find(PathBlock(l.bin)) != std::string::npos;
}

base::Status AddToPath(const Layout& l) {
  if (OnSearchPath(l)) return {};
  ZUVI_ASSIGN_OR_RETURN(const bool marker, MarkerState(l));
  ZUVI_ASSIGN_OR_RETURN(const std::optional<std::string> profile, ReadProfile(l));
  const std::string block = PathBlock(l.bin);
  const bool has_block = profile && profile->find(block) != std::string::npos;
  if (!marker) ZUVI_RETURN_IF_ERROR(WriteExclusive(l, kPathMarkerName, l.bin, 0644));
  if (has_block) return {};
  std::string text = profile.value_or("");
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += block;
  if (auto st = WriteProfile(l, text); !st) {
    if (!marker) (void)base::Remove(l.In(kPathMarkerName));
    return st;
  }
  return {};
}

base::Status RemoveFromPath(const Layout& l) {
  ZUVI_ASSIGN_OR_RETURN(const bool marker, MarkerState(l));
  if (!marker) return {};
  ZUVI_ASSIGN_OR_RETURN(const std::optional<std::string> profile, ReadProfile(l));
  if (profile) {
    const std::string block = PathBlock(l.bin);
    std::string text = *profile;
    if (const size_t at = text.find(block); at != std::string::npos) {
      text.erase(at, block.size());
      if (text.empty()) {
        // The profile held nothing but the block: the installer made it.
        ZUVI_RETURN_IF_ERROR(base::Remove(l.profile));
      } else {
        ZUVI_RETURN_IF_ERROR(WriteProfile(l, text));
      }
    }
  }
  return base::Remove(l.In(kPathMarkerName));
}

}  // namespace zuvi::cliinstall::internal
