#include "internal/desktopupdate/release_test_util.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <fmt/format.h>

#include "base/encoding.h"

namespace zuvi::desktopupdate::testing {

Signer::Signer(uint8_t seed) {
  if (sodium_init() < 0) return;
  std::array<uint8_t, crypto_sign_SEEDBYTES> s{};
  s.fill(seed);
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  crypto_sign_seed_keypair(pk.data(), secret_.data(), s.data());
  public_key_ = base::EncodeBase64(pk);
}

std::string Sha256Hex(std::string_view data) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return base::EncodeHex(d);
}

std::string Signer::Sign(std::string_view archive) const {
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, d.data(), d.size(), secret_.data());
  return base::EncodeBase64(sig);
}

Artifact Signer::ArtifactFor(std::string_view archive, std::string url,
                             std::string platform) const {
  Artifact a;
  a.Platform = std::move(platform);
  a.Format = "update.tar.gz";
  a.DownloadURL = std::move(url);
  a.Size = static_cast<int64_t>(archive.size());
  a.SHA256 = Sha256Hex(archive);
  a.Signature = Sign(archive);
  a.Updater = true;
  return a;
}

std::string TarGz(const std::vector<TarEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_add_filter_gzip(a);
  std::vector<char> buf(4 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const TarEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_size(entry, e.dir ? 0 : static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!e.dir) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

std::string IdentityJson(std::string_view version, int64_t build, std::string_view target,
                         std::string_view product) {
  return fmt::format(R"({{"product":"{}","version":"{}","target":"{}","build_number":{}}})",
                     product, version, target, build);
}

}  // namespace zuvi::desktopupdate::testing
