// Original images on the wire: packing a TIFF with Zstandard before it is sent, and streaming a
// received original image into a staged file whose SHA-256 is computed on the way.
//
// Thread safety: reading and staging share nothing and may run on any number of threads. Packing
// takes one process-wide slot for the duration of each PackTIFF call, which bounds the disk and
// processor use of packing; the slot is free again when PackTIFF returns, so a send that packs
// several TIFF images one after another never waits on itself. A PackedImage is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/clip/clip.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {

inline const base::ErrorKind kErrInvalidTIFFSize{"wire: invalid TIFF size"};
inline const base::ErrorKind kErrPackedTIFFTooLarge{"wire: packed TIFF exceeds the wire limit"};
inline const base::ErrorKind kErrInvalidOriginalImageSize{"wire: invalid original image size"};
inline const base::ErrorKind kErrOriginalImageSizeMismatch{"wire: original image size mismatch"};

inline constexpr std::string_view kPackedImagePrefix = "zuvi-packed-image-";
inline constexpr std::string_view kStagedImagePrefix = "image-";
// Zstandard window of packed TIFFs, and the decoder's ceilings.
inline constexpr int kZstdWindowLog = 19;  // 512 KiB
inline constexpr size_t kZstdMaxDecoderMemory = 1 << 20;

// One Zstandard frame in an open temporary file, readable from its start. Closing deletes the file.
class PackedImage final : public base::Reader {
 public:
  PackedImage(base::File file, std::string path_to_delete)
      : file_(std::move(file)), path_(std::move(path_to_delete)) {}
  PackedImage(const PackedImage&) = delete;
  PackedImage& operator=(const PackedImage&) = delete;
  ~PackedImage() override;  // closes when Close was not called

  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Result<int64_t> Seek(int64_t offset, base::SeekFrom from) {
    return file_.Seek(offset, from);
  }
  base::Result<base::FileInfo> Stat() const { return file_.Stat(); }

  // Closes and deletes the file. A second call does nothing and succeeds.
  base::Status Close();

 private:
  base::File file_;
  std::string path_;  // set only when the name could not be removed while open
  bool closed_ = false;
};

struct Packed {
  std::unique_ptr<PackedImage> image;
  int64_t length = 0;  // the packed body's length (the part's `zstd_bytes`)
};

// Packs exactly size bytes of image into a new temporary file in dir. Waits for the packing slot
// (or the end of ctx), and checks ctx before every read. No failure leaves a file behind.
base::Result<Packed> PackTIFF(const base::Context& ctx, const std::filesystem::path& dir,
                              base::Reader& image, int64_t size);

// For a part with `zstd_bytes` set, a Zstandard reader over body (single thread, 512 KiB window,
// 1 MiB memory ceiling; a frame asking for more fails while reading); otherwise a reader that
// passes body through. body must outlive the returned reader.
base::Result<std::unique_ptr<base::Reader>> DecodeBody(const PartMeta& part, base::Reader& body);

// Reads one "image" part body (BodySize bytes of stream) and stages it in dir as out.
base::Status ReadOriginalImage(const std::filesystem::path& dir, const PartMeta& part,
                               base::Reader& stream, clip::Part& out);

// Stages exactly size bytes of stream as a new file in dir: out gets the MIME type, path, size and
// SHA-256. On every failure out is left empty and no file remains.
base::Status StageOriginalImage(const std::filesystem::path& dir, std::string_view mime,
                                int64_t size, base::Reader& stream, clip::Part& out);

}  // namespace zuvi::wire
