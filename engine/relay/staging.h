// Where a relay send keeps what it prepares: TIFF images packed before sealing, and the sealed
// chunks until they are uploaded (in memory, or for items with original images in a staging file
// under the inbox's "zuvi-recv" directory, paid for from the stored-content budget).
//
// Thread safety: PackRelayImages runs on the sending task, and so do the writes of RelayBodies kept
// in a file; those kept in memory may be written by several sealing threads at once, each at its
// own index. Once sealing is done several upload workers may Read different indexes at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "engine/content/content_store.h"
#include "engine/relay/chunk_pool.h"
#include "internal/wire/image.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::relay {

// The packed bodies of a send's TIFF images by part index; closed with the object.
class PackedImages {
 public:
  PackedImages() = default;
  PackedImages(PackedImages&&) = default;
  PackedImages& operator=(PackedImages&&) = default;
  ~PackedImages() { Close(); }

  void Put(size_t index, std::unique_ptr<wire::PackedImage> image) {
    images_[index] = std::move(image);
  }
  // nullptr when the part is not packed.
  wire::PackedImage* Get(size_t index) const;
  bool empty() const { return images_.empty(); }
  void Close();

 private:
  std::map<size_t, std::unique_ptr<wire::PackedImage>> images_;
};

// Packs every TIFF representation of parts into a file in inbox_dir/zuvi-recv and sets the packed
// length as `zstd_bytes` of the matching entry of clip (entry i describes part i). Without TIFF
// nothing is made, not even the directory. Errors: unavailable "cannot stage relay images",
// unavailable "cannot compress relay image" (the context's end instead when it ended), or the
// part's own opening error.
base::Result<PackedImages> PackRelayImages(const base::Context& ctx, const std::string& inbox_dir,
                                           std::span<const PartRec* const> parts, wire::Clip& clip);

// The reservation a file-backed chunk store pays with.
struct StagingBudget {
  std::function<bool(int64_t)> try_reserve;  // false: refused
  std::function<void(int64_t)> give_back;
};

// Where sealing puts chunk after chunk: it seals into the memory Target gives, then calls Put.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Memory for the len ciphertext bytes of chunk index, valid until Put(index) returns.
  virtual base::Result<std::span<uint8_t>> Target(int64_t index, int64_t len) = 0;
  // Chunk index lies sealed in its target.
  virtual base::Status Put(int64_t index) = 0;
  // How many chunks may lie between their Target and their Put at once. Above 1, Target and Put
  // are called from that many threads at once for different chunks (Put still in index order).
  virtual int64_t ConcurrentTargets() const { return 1; }
};

// The sealed chunks of one transfer, by index: in memory, or at k * stride of a staging file.
// Chunks are sealed where they are kept (memory that is never cleared first, taken from a pool
// that has it from earlier sends and given back on Close) or into one buffer reused for every
// chunk (for the file). A chunk held in memory is read only once it was sealed (Put), so what its
// memory held before never leaves the store.
class RelayBodies : public ChunkSink {
 public:
  RelayBodies() = default;
  RelayBodies(RelayBodies&& other) noexcept;
  RelayBodies& operator=(RelayBodies&& other) noexcept;
  ~RelayBodies() override { Close(); }

  // Chunks of stride bytes but the last; total is every ciphertext byte. A chunk's memory is
  // taken when it is sealed, from pool when it fills most of one of pool's blocks (else from
  // the heap), and not cleared.
  static RelayBodies InMemory(int64_t stride, int64_t total, int64_t count,
                              ChunkPool* pool = &SharedChunkPool());
  static RelayBodies InFile(base::File file, int64_t stride, int64_t total, int64_t count,
                            std::function<void()> release);

  // internal "relay chunk layout does not fit the payload" for an index outside the store or a
  // length other than Size(index).
  base::Result<std::span<uint8_t>> Target(int64_t index, int64_t len) override;
  // unavailable "cannot stage relay image" when the staging file cannot be written.
  base::Status Put(int64_t index) override;
  // Chunks in memory each have their own: every one at once. A file's go through one buffer.
  int64_t ConcurrentTargets() const override { return file_.is_open() ? 1 : count_; }
  // Target, a copy of ciphertext and Put; the errors of both.
  base::Status Write(int64_t index, std::span<const uint8_t> ciphertext);
  // unavailable "cannot read relay image chunk" for a failed or short read, or a chunk held in
  // memory that was not sealed yet.
  base::Result<std::vector<uint8_t>> Read(int64_t index) const;
  // The same bytes without a copy when they are held in memory; from a staging file they are
  // read into buffer. The view lasts while this store and buffer do, unchanged.
  base::Result<std::span<const uint8_t>> View(int64_t index, std::vector<uint8_t>& buffer) const;
  // The ciphertext length of chunk index.
  int64_t Size(int64_t index) const;
  int64_t count() const { return count_; }
  bool in_file() const { return file_.is_open(); }
  // Deletes the staging file and gives its reservation back, and the chunks' memory to the pool.
  // A second call does nothing.
  void Close();

 private:
  struct Held {
    std::unique_ptr<uint8_t[]> bytes;
    bool pooled = false;  // a block of pool_
    bool sealed = false;  // Put since its Target
  };
  // Chunk by chunk, so memory a finished send gave back serves the next one.
  std::vector<Held> memory_;
  ChunkPool* pool_ = nullptr;
  std::vector<uint8_t> scratch_;  // a file store's sealing buffer, one chunk long
  base::File file_;
  std::string path_;
  int64_t stride_ = 0;
  int64_t total_ = 0;
  int64_t count_ = 0;
  std::function<void()> release_;
};

// The chunk store for count chunks of chunk_size holding plaintext_bytes: in memory unless a part
// is an original-image representation (TIFF, JPEG, GIF, HEIC, HEIF, WebP); then a staging file
// named "outgoing-relay-image-*" in inbox_dir/zuvi-recv after reserving plaintext_bytes + 16 per
// chunk. Errors: resource_exhausted "not enough storage to stage relay image", unavailable
// "cannot stage relay image".
base::Result<RelayBodies> RelayChunkBodies(int64_t chunk_size, int64_t count,
                                           int64_t plaintext_bytes,
                                           std::span<const PartRec* const> parts,
                                           const std::string& inbox_dir,
                                           const StagingBudget& budget);

}  // namespace zuvi::engine::relay
