#include "internal/pluginproc/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "base/encoding.h"
#include "base/random.h"

extern char** environ;

namespace zuvi::pluginproc {
namespace {

constexpr std::string_view kPrefix = "zuvi-plugin-";

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

void Staged::Remove() const {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

std::vector<std::string> CurrentEnv() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string ExtensionOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

base::Result<Staged> StageExecutable(std::string_view path, std::string_view sha256_hex,
                                     std::string_view plugin_id, std::string_view tmp_dir) {
  base::Result<std::vector<uint8_t>> pin = base::DecodeHex(sha256_hex);
  if (!pin || pin->size() != 32) {
    return base::Err("pluginproc: SHA256 must be 64 hex digits");
  }
  Fd src;
  src.fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return base::Err("pluginproc: cannot open the plugin executable");

  const std::string base_dir = tmp_dir.empty() ? TempDir() : std::string(tmp_dir);
  Staged staged;
  for (int attempt = 0; attempt < 8 && staged.dir.empty(); ++attempt) {
    std::string dir = base_dir + "/" + std::string(kPrefix) + base::RandomHex(8);
    if (::mkdir(dir.c_str(), 0700) == 0)
      staged.dir = std::move(dir);
    else if (errno != EEXIST)
      break;
  }
  if (staged.dir.empty()) return base::Err("pluginproc: cannot stage the plugin executable");
  const std::string name = std::string(kPrefix) + std::string(plugin_id) + ExtensionOf(path);
  staged.path = staged.dir + "/" + name;
  const std::string partial = staged.dir + "/.partial";
  Fd dst;
  dst.fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (dst.fd < 0) {
    staged.Remove();
    return base::Err("pluginproc: cannot stage the plugin executable");
  }

  MdCtx md;
  bool ok = md.ctx != nullptr && EVP_DigestInit_ex(md.ctx, EVP_sha256(), nullptr) == 1;
  std::array<uint8_t, 65536> buf;
  while (ok) {
    const ssize_t n = ::read(src.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(md.ctx, buf.data(), static_cast<size_t>(n)) == 1 &&
         WriteAll(dst.fd, buf.data(), static_cast<size_t>(n));
  }
  const int fd = std::exchange(dst.fd, -1);
  if (::close(fd) != 0) ok = false;
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  if (ok) ok = EVP_DigestFinal_ex(md.ctx, digest.data(), &len) == 1 && len == digest.size();
  if (!ok) {
    staged.Remove();
    return base::Err("pluginproc: cannot read the plugin executable");
  }
  // Every byte is compared, so the time taken says nothing about where a difference lies.
  if (CRYPTO_memcmp(digest.data(), pin->data(), digest.size()) != 0) {
    staged.Remove();
    return base::Err("pluginproc: executable digest mismatch");
  }
  // Executable only once no descriptor is open for writing.
  if (::chmod(partial.c_str(), 0700) != 0 || ::rename(partial.c_str(), staged.path.c_str()) != 0) {
    staged.Remove();
    return base::Err("pluginproc: cannot stage the plugin executable");
  }
  return staged;
}

bool AllowInheritedEnv(bool windows, std::string_view name) {
  static constexpr std::string_view kWindows[] = {
      "TMP", "TEMP", "WINDIR", "SYSTEMROOT", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
  static constexpr std::string_view kOther[] = {
      "TMPDIR",    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",  "https_proxy",  "ALL_PROXY",
      "all_proxy", "NO_PROXY",   "no_proxy",   "SSL_CERT_DIR", "SSL_CERT_FILE"};
  if (windows) {
    const std::string upper = Upper(name);
    for (std::string_view n : kWindows) {
      if (upper == n) return true;
    }
    return false;
  }
  for (std::string_view n : kOther) {
    if (name == n) return true;
  }
  return false;
}

std::vector<std::string> BuildEnv(std::string_view os, const std::vector<std::string>& inherited,
                                  const std::vector<std::string>& extra,
                                  std::string_view plugin_dir, std::string_view tmp_dir) {
  const bool windows = os == "windows";
  std::vector<std::string> out;
  std::map<std::string, size_t> index;
  auto key = [&](std::string_view name) { return windows ? Upper(name) : std::string(name); };
  auto set = [&](std::string_view name, std::string entry) {
    auto [it, inserted] = index.try_emplace(key(name), out.size());
    if (inserted)
      out.push_back(std::move(entry));
    else
      out[it->second] = std::move(entry);
  };
  for (const std::string& e : inherited) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == e.size()) continue;
    const std::string_view name = std::string_view(e).substr(0, eq);
    if (!AllowInheritedEnv(windows, name)) continue;
    set(name, e);
  }
  for (const std::string& e : extra) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    set(std::string_view(e).substr(0, eq), e);
  }
  if (windows && !tmp_dir.empty() && !index.contains("TEMP") && !index.contains("TMP")) {
    set("TEMP", "TEMP=" + std::string(tmp_dir));
    set("TMP", "TMP=" + std::string(tmp_dir));
  }
  set("ZUVI_PLUGIN_PROTOCOL", "ZUVI_PLUGIN_PROTOCOL=1");
  if (!plugin_dir.empty()) set("ZUVI_PLUGIN_DIR", "ZUVI_PLUGIN_DIR=" + std::string(plugin_dir));
  return out;
}

}  // namespace zuvi::pluginproc
