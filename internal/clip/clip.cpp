#include "internal/clip/clip.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/encoding.h"

namespace zuvi::clip {

namespace {

constexpr std::array<std::string_view, 6> kOriginalImageTypes = {
    "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"};

// Number of hex digits of the content hash that Summary shows.
constexpr size_t kSummaryHashDigits = 12;

class Sha256 {
 public:
  Sha256() { crypto_hash_sha256_init(&state_); }
  void Update(std::span<const uint8_t> bytes) {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
  }
  void Update(std::string_view text) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  std::array<uint8_t, 32> Final() {
    std::array<uint8_t, 32> out;
    crypto_hash_sha256_final(&state_, out.data());
    return out;
  }

 private:
  crypto_hash_sha256_state state_;
};

std::string HexOf(std::span<const uint8_t> bytes) { return base::EncodeHex(bytes); }

}  // namespace

bool IsOriginalImage(std::string_view mime) {
  return std::find(kOriginalImageTypes.begin(), kOriginalImageTypes.end(), mime) !=
         kOriginalImageTypes.end();
}

std::array<uint8_t, 32> ImageDigest(std::span<const uint8_t> data, std::string_view digest) {
  std::array<uint8_t, 32> out{};
  if (!digest.empty()) {
    auto decoded = base::DecodeHex(digest);
    if (decoded && decoded->size() == out.size()) {
      std::copy(decoded->begin(), decoded->end(), out.begin());
    }
    return out;
  }
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

bool Empty(const Snapshot& s) { return s.parts.empty() && s.files.empty(); }

void ReleaseOriginalImages(const Snapshot& s) {
  for (const Part& p : s.parts) {
    if (p.path.empty() || !IsOriginalImage(p.format)) continue;
    std::error_code ec;
    std::filesystem::remove(p.path, ec);
  }
}

std::string Hash(const Snapshot& s) {
  if (Empty(s)) return "";
  std::vector<const Part*> parts;
  parts.reserve(s.parts.size());
  for (const Part& p : s.parts) parts.push_back(&p);
  std::sort(parts.begin(), parts.end(),
            [](const Part* a, const Part* b) { return a->format < b->format; });
  Sha256 h;
  for (const Part* p : parts) {
    if (!IsOriginalImage(p->format)) {
      h.Update(fmt::format("P{}:{}:{}:", p->format.size(), p->format, p->data.size()));
      h.Update(p->data);
      continue;
    }
    const int64_t size = p->path.empty() ? static_cast<int64_t>(p->data.size()) : p->size;
    h.Update(fmt::format("P{}:{}:{}:", p->format.size(), p->format, size));
    h.Update(ImageDigest(p->data, p->sha256));
  }
  std::vector<const File*> files;
  files.reserve(s.files.size());
  for (const File& f : s.files) files.push_back(&f);
  std::sort(files.begin(), files.end(),
            [](const File* a, const File* b) { return a->name < b->name; });
  for (const File* f : files) h.Update(fmt::format("F{}:{}:{}:", f->name.size(), f->name, f->size));
  return HexOf(h.Final());
}

std::string ObservationHash(const Snapshot& s) {
  std::string out = Hash(s);
  if (!s.file_image_png.empty()) {
    std::array<uint8_t, 32> d;
    crypto_hash_sha256(d.data(), s.file_image_png.data(), s.file_image_png.size());
    out += "/image/";
    out += HexOf(d);
    return out;
  }
  const bool has_folder =
      std::any_of(s.files.begin(), s.files.end(), [](const File& f) { return f.directory; });
  if (has_folder) {
    out += "/copy/";
    out += s.copy_id;
  }
  return out;
}

std::string Summary(const Snapshot& s) {
  if (s.files.size() == 1) return "file " + s.files[0].name;
  if (s.files.size() > 1) return fmt::format("{} files", s.files.size());
  for (const Part& p : s.parts) {
    if (p.format == "image/png" || IsOriginalImage(p.format)) {
      const int64_t size = p.path.empty() ? static_cast<int64_t>(p.data.size()) : p.size;
      return fmt::format("image ({} bytes)", size);
    }
  }
  for (const Part& p : s.parts) {
    if (p.format == "text/plain") {
      // Logs must not carry what the user copied: the size and a prefix of the content hash tell
      // entries apart without revealing the text.
      return fmt::format("text ({} bytes, #{})", p.data.size(),
                         Hash(s).substr(0, kSummaryHashDigits));
    }
  }
  if (!s.parts.empty()) return s.parts.front().format;
  return "empty";
}

}  // namespace zuvi::clip
