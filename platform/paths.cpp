#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"

namespace zuvi::platform {

namespace {

bool IsAbsolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

base::Result<std::string> XdgDir(const EnvLookup& env, std::string_view var,
                                 std::string_view home_suffix) {
  std::string dir = env(var);
  if (IsAbsolute(dir)) return dir;
  // A relative value is ignored, as the base-directory rules require.
  std::string home = env("HOME");
  if (IsAbsolute(home)) {
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return home.append(home_suffix);
  }
  return base::Err("neither $" + std::string(var) + " nor $HOME is an absolute path");
}

}  // namespace

std::string GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

const EnvLookup& ProcessEnv() {
  static const EnvLookup* const env = new EnvLookup(GetEnv);
  return *env;
}

base::Result<std::string> UserHomeDir(const EnvLookup& env) {
  std::string home = env("HOME");
  if (home.empty()) return base::Err("$HOME is not defined");
  return home;
}

base::Result<std::string> UserConfigDir(const EnvLookup& env) {
  return XdgDir(env, "XDG_CONFIG_HOME", "/.config");
}

base::Result<std::string> UserDataDir(const EnvLookup& env) {
  return XdgDir(env, "XDG_DATA_HOME", "/.local/share");
}

base::Result<std::string> UserStateDir(const EnvLookup& env) {
  return XdgDir(env, "XDG_STATE_HOME", "/.local/state");
}

base::Result<std::string> UserCacheDir(const EnvLookup& env) {
  return XdgDir(env, "XDG_CACHE_HOME", "/.cache");
}

base::Result<std::string> UserDownloadDir(const EnvLookup& env) {
  std::string dir = env("XDG_DOWNLOAD_DIR");
  if (IsAbsolute(dir)) return dir;
  std::string home = env("HOME");
  if (!IsAbsolute(home))
    return base::Err("neither $XDG_DOWNLOAD_DIR nor $HOME is an absolute path");
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  if (base::Result<std::string> config = UserConfigDir(env)) {
    // Lines such as XDG_DOWNLOAD_DIR="$HOME/Downloads", as the desktop writes them.
    std::string text = base::ReadFile(*config + "/user-dirs.dirs", 64 << 10).value_or("");
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    for (std::string_view rest = text; !rest.empty();) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
      std::string_view value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
      if (value.starts_with("$HOME/")) return home + std::string(value.substr(5));
      if (IsAbsolute(value)) return std::string(value);
    }
  }
  return home + "/Downloads";
}

base::Result<std::string> RuntimeDir(const EnvLookup& env) {
  std::string dir = env("XDG_RUNTIME_DIR");
  if (IsAbsolute(dir)) return dir;
  return base::Err("$XDG_RUNTIME_DIR is not an absolute path");
}

base::Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Err(base::PathError("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The kernel marks a replaced or removed binary; the name is still the one it was started as.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // relative entries could be anyone's
    const std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace zuvi::platform
