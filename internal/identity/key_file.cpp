
#include <array>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "internal/identity/identity.h"

namespace zuvi::identity {

namespace {

// A key file is 54 bytes; anything far larger is not one and is not read whole.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

base::Error Wrapped(base::Error err) { return base::Wrap(std::move(err), "identity"); }

// The key file replaces nothing in practice (it is only written when absent), but is still written
// atomically so that a crash never leaves a partial key behind: 0600, temporary file in the same
// directory, flushed, renamed, directory flushed. Once the rename succeeded the key is in place,
// so a failed directory flush is not reported: the next open would load that key anyway.
base::Status WriteAtomic(const std::string& target, std::string_view bytes) {
  base::Status s = base::AtomicReplace(target, bytes, 0600);
  if (!s && s.error().Is(base::kErrReplacedNotDurable)) return {};
  return s;
}

base::Result<std::shared_ptr<const Identity>> ParseKeyFile(std::string_view content) {
  if (content.size() < kKeyFileHeader.size() || !content.starts_with(kKeyFileHeader) ||
      !content.ends_with('\n')) {
    return base::Err(kErrBadIdentityFile);
  }
  const std::string_view body =
      content.substr(kKeyFileHeader.size(), content.size() - kKeyFileHeader.size() - 1);
  std::string text;
  text.reserve(body.size());
  for (char c : body) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  auto seed = base::DecodeBase64(text, base::kBase64Std, base::DecodeMode::kStrict);
  if (!seed) return base::Err(kErrBadIdentityFile);
  return Identity::FromSeed(*seed);
}

}  // namespace

std::string KeyFileContent(std::span<const uint8_t> seed) {
  std::string out(kKeyFileHeader);
  base::AppendBase64(out, seed, base::kBase64Std);
  out.push_back('\n');
  return out;
}

base::Result<Opened> Open(const std::filesystem::path& dir, bool allow_create) {
  const std::string dir_path = dir.string();
  const std::string key_path = (dir / kKeyFileName).string();

  if (allow_create) {
    if (auto st = base::MkdirAll(dir_path, 0700); !st) return base::Err(Wrapped(st.error()));
  } else if (auto st = base::Lstat(key_path); !st && st.error().Is(base::kErrNotExist)) {
    return base::Err(kErrNoIdentity);
  }

  auto dir_info = base::Lstat(dir_path);
  if (!dir_info || dir_info->IsSymlink() || !dir_info->IsDir()) {
    return base::Err(kErrBadIdentityFile);
  }

  auto key_info = base::Lstat(key_path);
  if (!key_info) {
    if (!key_info.error().Is(base::kErrNotExist)) return base::Err(Wrapped(key_info.error()));
    if (!allow_create) return base::Err(kErrNoIdentity);
    std::array<uint8_t, kSeedSize> seed;
    base::RandomBytes(seed);
    auto id = Identity::FromSeed(seed);
    const std::string content = KeyFileContent(seed);
    std::fill(seed.begin(), seed.end(), 0);
    if (!id) return base::Err(id.error());
    if (auto st = WriteAtomic(key_path, content); !st) return base::Err(Wrapped(st.error()));
    return Opened{std::move(*id), true};
  }
  if (!key_info->IsRegular()) return base::Err(kErrBadIdentityFile);

  // No following: a link swapped in after the look above is refused rather than read.
  auto file = base::File::Open(key_path, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!file) return base::Err(Wrapped(file.error()));
  auto content = base::ReadAll(*file, kMaxKeyFileBytes);
  if (!content) {
    if (content.error().Is(base::kErrTooLarge)) return base::Err(kErrBadIdentityFile);
    return base::Err(Wrapped(content.error()));
  }
  ZUVI_ASSIGN_OR_RETURN(auto id, ParseKeyFile(*content));
  return Opened{std::move(id), false};
}

}  // namespace zuvi::identity
