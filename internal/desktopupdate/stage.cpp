// The private staging folder, the bounded hashing stage and the verification of a staged archive.
#include <sodium.h>

#include <array>

#include "base/encoding.h"
#include "base/random.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "platform/paths.h"

namespace zuvi::desktopupdate {

namespace {

base::Result<std::vector<uint8_t>> DecodeExact(std::string_view text, size_t n) {
  base::Result<std::vector<uint8_t>> b = base::DecodeBase64(text, base::kBase64Std);
  if (!b || b->size() != n) return base::Err("wrong length");
  return b;
}

std::string TempRoot(std::string_view temp_dir) {
  if (!temp_dir.empty()) return std::string(temp_dir);
  std::string env = platform::GetEnv("TMPDIR");
  return env.empty() ? "/tmp" : env;
}

// Checks the signature of digest (32 bytes) with the Base64 key.
bool SignatureVerifies(std::span<const uint8_t> digest, std::string_view key,
                       std::string_view signature) {
  base::Result<std::vector<uint8_t>> k = DecodeExact(key, crypto_sign_PUBLICKEYBYTES);
  base::Result<std::vector<uint8_t>> s = DecodeExact(signature, crypto_sign_BYTES);
  if (!k || !s || sodium_init() < 0) return false;
  return crypto_sign_verify_detached(s->data(), digest.data(), digest.size(), k->data()) == 0;
}

bool Matches(int64_t size, std::span<const uint8_t> digest, std::string_view key,
             const Artifact& artifact) {
  return size == artifact.Size && base::EncodeHex(digest) == artifact.SHA256 &&
         SignatureVerifies(digest, key, artifact.Signature);
}

}  // namespace

ArchiveFile::~ArchiveFile() { (void)Close(); }

base::Result<std::unique_ptr<ArchiveFile>> ArchiveFile::Create(std::string_view parent) {
  std::unique_ptr<ArchiveFile> out(new ArchiveFile());
  for (int i = 0;; ++i) {
    out->dir_ = base::UniqueName(TempRoot(parent) + "/zuvi-signed-update-");
    base::Status st = base::Mkdir(out->dir_, 0700);
    if (st) break;
    if (!st.error().Is(base::kErrExist) || i >= 8) return base::Err(st.error());
  }
  out->path_ = out->dir_ + "/update.tar.gz";
  base::Result<base::File> f = base::CreateExclusive(out->path_, 0600, base::Access::kReadWrite);
  if (!f) {
    (void)base::RemoveAll(out->dir_);
    out->closed_ = true;
    return base::Err(f.error());
  }
  out->file_ = std::move(*f);
  return out;
}

base::Status ArchiveFile::Close() {
  if (closed_) return {};
  closed_ = true;
  base::Status closed = file_.Close();
  base::Status removed = base::RemoveAll(dir_);
  return closed ? removed : closed;
}

struct ArchiveStage::Hash {
  crypto_hash_sha256_state state;
};

ArchiveStage::ArchiveStage(ArchiveFile* file, int64_t limit)
    : file_(file), hash_(std::make_unique<Hash>()), limit_(limit) {
  crypto_hash_sha256_init(&hash_->state);
}

ArchiveStage::~ArchiveStage() = default;

base::Status ArchiveStage::Write(std::span<const uint8_t> data) {
  if (static_cast<int64_t>(data.size()) > limit_ - size_) return base::Err(kErrVerification);
  if (!file_->file().Write(data)) return base::Err(kErrStage);
  crypto_hash_sha256_update(&hash_->state, data.data(), data.size());
  size_ += static_cast<int64_t>(data.size());
  return {};
}

base::Status ArchiveStage::Reset() {
  if (size_ > 0) {
    if (!file_->file().Truncate(0) || !file_->file().Seek(0, base::SeekFrom::kStart)) {
      return base::Err(kErrResetStage);
    }
  }
  crypto_hash_sha256_init(&hash_->state);
  size_ = 0;
  return {};
}

std::string ArchiveStage::HexDigest() const {
  crypto_hash_sha256_state copy = hash_->state;
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256_final(&copy, d.data());
  return base::EncodeHex(d);
}

base::Result<std::unique_ptr<ArchiveFile>> StageVerified(std::string_view key,
                                                         const FetchFunc& fetch,
                                                         const Artifact& artifact,
                                                         std::string_view temp_dir) {
  if (artifact.Size < 1 || artifact.Size > kMaxArchiveSize) return base::Err(kErrInvalidSize);
  if (!DecodeExact(key, crypto_sign_PUBLICKEYBYTES)) return base::Err(kErrInvalidKey);
  if (!DecodeExact(artifact.Signature, crypto_sign_BYTES)) return base::Err(kErrInvalidSignature);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ArchiveFile> file, ArchiveFile::Create(temp_dir));
  ArchiveStage stage(file.get(), artifact.Size);
  ZUVI_RETURN_IF_ERROR(fetch(stage));  // file's destructor removes the folder
  base::Result<std::vector<uint8_t>> digest = base::DecodeHex(stage.HexDigest());
  if (!digest || !Matches(stage.size(), *digest, key, artifact)) {
    return base::Err(kErrVerification);
  }
  ZUVI_RETURN_IF_ERROR(file->Seek(0, base::SeekFrom::kStart));
  return file;
}

base::Result<std::unique_ptr<ArchiveFile>> CopyVerified(base::Reader& stream, std::string_view key,
                                                        const Artifact& artifact,
                                                        std::string_view temp_dir) {
  return StageVerified(
      key,
      [&](ArchiveStage& stage) -> base::Status {
        std::array<uint8_t, 64 * 1024> buf{};
        for (;;) {
          base::Result<size_t> n = stream.Read(buf);
          if (!n) {
            if (n.error().Is(base::kErrEOF)) return {};
            return base::Err(kErrVerification);
          }
          if (!stage.Write(std::span<const uint8_t>(buf.data(), *n))) {
            return base::Err(kErrVerification);
          }
        }
      },
      artifact, temp_dir);
}

base::Status VerifyFile(base::File& file, std::string_view key, const Artifact& artifact) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<uint8_t, 64 * 1024> buf{};
  int64_t size = 0;
  for (;;) {
    base::Result<size_t> n = file.ReadAt(buf, size);
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(n.error());
    }
    crypto_hash_sha256_update(&state, buf.data(), *n);
    size += static_cast<int64_t>(*n);
    if (size > artifact.Size) return base::Err(kErrVerification);
  }
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256_final(&state, d.data());
  if (!Matches(size, d, key, artifact)) return base::Err(kErrVerification);
  return {};
}

}  // namespace zuvi::desktopupdate
