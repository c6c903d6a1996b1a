// Release fixtures for the update tests: a signing key made from a fixed seed, signed artifacts,
// and gzip-compressed tar archives built in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::desktopupdate::testing {

class Signer {
 public:
  explicit Signer(uint8_t seed);
  const std::string& public_key() const { return public_key_; }
  // Signs the SHA-256 digest of archive.
  std::string Sign(std::string_view archive) const;
  // The artifact of archive at url, for target.
  Artifact ArtifactFor(std::string_view archive, std::string url,
                       std::string platform = "linux-amd64") const;

 private:
  std::array<uint8_t, 64> secret_{};
  std::string public_key_;
};

std::string Sha256Hex(std::string_view data);

struct TarEntry {
  std::string path;
  std::string data;
  uint32_t mode = 0644;
  bool dir = false;
};

// A gzip-compressed ustar archive of entries, in order.
std::string TarGz(const std::vector<TarEntry>& entries);
// The release identity document.
std::string IdentityJson(std::string_view version, int64_t build, std::string_view target,
                         std::string_view product = "desktop");

}  // namespace zuvi::desktopupdate::testing
