#include "internal/pluginproc/staging.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "platform/proc_control.h"

namespace zuvi::pluginproc {
namespace {

constexpr std::string_view kPrefix = "zuvi-plugin-";

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "pluginproc: cannot stage the plugin executable: <step>: <cause>".
base::Error CannotStage(base::Error cause, std::string_view step) {
  return base::Wrap(std::move(cause),
                    "pluginproc: cannot stage the plugin executable: " + std::string(step));
}

struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

void Staged::Remove() const {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (lock) (void)lock->Unlock();
}

size_t RemoveStaleStaging(std::string_view tmp_dir) {
  namespace fs = std::filesystem;
  const std::string base_dir = tmp_dir.empty() ? TempDir() : std::string(tmp_dir);
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(base_dir);
  if (!entries) return 0;
  size_t removed = 0;
  const auto now = fs::file_time_type::clock::now();
  for (const base::DirEntry& e : *entries) {
    // Only real directories of ours: a link is never followed.
    if (e.type != base::FileType::kDirectory || !e.name.starts_with(kPrefix)) continue;
    const std::string dir = base_dir + "/" + e.name;
    std::error_code ec;
    const fs::file_time_type changed = fs::last_write_time(dir, ec);
    if (ec || now - changed < std::chrono::milliseconds(kStaleStagingAgeMs)) continue;
    platform::FileLock held(dir + "/.lock");
    if (!held.TryLock()) continue;  // in use, or not ours to remove
    fs::remove_all(dir, ec);
    if (!ec) ++removed;
  }
  return removed;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

std::vector<std::string> CurrentEnv() { return platform::Environ(); }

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
  base::Result<base::File> src = base::File::Open(path, base::OpenMode::kRead);
  if (!src) return base::Err("pluginproc: cannot open the plugin executable");

  const std::string base_dir = tmp_dir.empty() ? TempDir() : std::string(tmp_dir);
  Staged staged;
  base::Status made;
  for (int attempt = 0; attempt < 8 && staged.dir.empty(); ++attempt) {
    std::string dir = base_dir + "/" + std::string(kPrefix) + base::RandomHex(8);
    made = base::Mkdir(dir, 0700);
    if (made)
      staged.dir = std::move(dir);
    else if (!made.error().Is(base::kErrExist))
      break;
  }
  if (staged.dir.empty()) return base::Err(CannotStage(made.error(), "cannot make its directory"));
  staged.lock = std::make_shared<platform::FileLock>(staged.dir + "/.lock");
  if (base::Status locked = staged.lock->TryLock(); !locked) {
    staged.Remove();
    return base::Err(CannotStage(locked.error(), "cannot lock its directory"));
  }
  const std::string name = std::string(kPrefix) + std::string(plugin_id) + ExtensionOf(path);
  staged.path = staged.dir + "/" + name;
  const std::string partial = staged.dir + "/.partial";
  base::Result<base::File> dst = base::CreateExclusive(partial, 0600);
  if (!dst) {
    staged.Remove();
    return base::Err(CannotStage(dst.error(), "cannot create the copy"));
  }

  MdCtx md;
  bool ok = md.ctx != nullptr && EVP_DigestInit_ex(md.ctx, EVP_sha256(), nullptr) == 1;
  std::array<uint8_t, 65536> buf;
  while (ok) {
    base::Result<size_t> n = src->Read(buf);
    if (!n) {
      ok = n.error().Is(base::kErrEOF);
      break;
    }
    ok = EVP_DigestUpdate(md.ctx, buf.data(), *n) == 1 &&
         dst->Write(std::span<const uint8_t>(buf.data(), *n)).has_value();
  }
  // Executable only once every byte is written; published by the rename only after the write
  // descriptor is closed.
  if (ok) ok = dst->SetMode(0700).has_value();
  if (!dst->Close()) ok = false;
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
  if (base::Status renamed = base::Rename(partial, staged.path); !renamed) {
    staged.Remove();
    return base::Err(CannotStage(renamed.error(), "cannot name the copy"));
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
