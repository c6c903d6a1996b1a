#include "engine/relay/plaintext_stage.h"

#include <algorithm>
#include <utility>

#include "internal/relaycrypto/frames.h"
#include "platform/file_writeback.h"

namespace zuvi::engine::relay {

namespace {

constexpr std::string_view kStagePrefix = "relay-";
// At most this many file parts get a staging file of their own; the rest stay in the one file.
constexpr size_t kMaxDirectFiles = 64;
// What moves a stored range from the one file into a body's file at a time.
constexpr int64_t kCopyBuffer = int64_t{1} << 20;
// Chunks stored before chunk 0 that wait for it in memory. The sender's three upload workers let
// at most two chunks overtake chunk 0, so this holds them all without a transfer's size showing
// in the memory it takes; a further one goes to the one file.
constexpr size_t kHeldChunks = 2;

// Reads [0, end) of a file through ReadAt, stepping over the ranges in skip (ascending, disjoint).
class SkippingReader final : public base::Reader {
 public:
  SkippingReader(const base::File& file, int64_t end, std::vector<std::pair<int64_t, int64_t>> skip)
      : file_(file), end_(end), skip_(std::move(skip)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    while (next_ < skip_.size() && pos_ >= skip_[next_].first) {
      pos_ = std::max(pos_, skip_[next_].second);
      ++next_;
    }
    if (pos_ >= end_) return base::Err(base::Error(base::kErrEOF));
    int64_t stop = end_;
    if (next_ < skip_.size()) stop = std::min(stop, skip_[next_].first);
    const auto n = static_cast<size_t>(std::min<int64_t>(stop - pos_, std::ssize(buf)));
    auto got = file_.ReadAt(buf.first(n), pos_);
    // The staging file is shorter than what was stored in it: cut short.
    if (!got && got.error().Is(base::kErrEOF)) return base::Err(base::kErrUnexpectedEOF);
    if (!got) return got;
    pos_ += static_cast<int64_t>(*got);
    return *got;
  }

 private:
  const base::File& file_;
  int64_t end_;
  std::vector<std::pair<int64_t, int64_t>> skip_;
  size_t next_ = 0;
  int64_t pos_ = 0;
};

base::Status WriteAt(base::File& file, int64_t at, std::span<const uint8_t> bytes) {
  auto pos = file.Seek(at, base::SeekFrom::kStart);
  if (!pos) return base::Err(pos.error());
  return file.Write(bytes);
}

}  // namespace

base::Result<std::unique_ptr<PlaintextStage>> PlaintextStage::Create(std::string dir,
                                                                     int64_t chunk_size) {
  ZUVI_ASSIGN_OR_RETURN(base::File file,
                        base::CreateStagingFile(dir, kStagePrefix, base::Access::kReadWrite));
  return std::unique_ptr<PlaintextStage>(
      new PlaintextStage(std::move(dir), chunk_size, std::move(file)));
}

PlaintextStage::~PlaintextStage() {
  (void)file_.Close();
  (void)base::RemoveAll(path_);
  // A body the commit moved away is gone from here already.
  for (const Direct& d : direct_) (void)base::RemoveAll(d.path);
}

void PlaintextStage::LayOut(std::span<const uint8_t> chunk0) {
  base::BytesReader in(chunk0);
  auto clip = relaycrypto::ReadPlaintextHeader(in);
  if (!clip) return;
  int64_t at = static_cast<int64_t>(chunk0.size() - in.remaining());
  std::vector<Direct> direct;
  wire::StagedBodies bodies;
  auto drop = [&direct] {
    for (const Direct& d : direct) (void)base::RemoveAll(d.path);
  };
  for (size_t i = 0; i < clip->parts.size() && direct.size() < kMaxDirectFiles; ++i) {
    const wire::PartMeta& p = clip->parts[i];
    // An image's length in the stream depends on its packing: what follows stays in the one file.
    if (p.kind != wire::kKindFmt && p.kind != wire::kKindFile) break;
    if (p.kind == wire::kKindFile && p.size >= chunk_size_) {
      auto file = base::CreateStagingFile(dir_, kStagePrefix);
      if (!file) {
        drop();
        return;
      }
      direct.push_back(Direct{at, at + p.size, file->name()});
      bodies[i] = file->name();
    }
    at += p.size;
  }
  // Chunks stored before chunk 0 lie in the one file: their bytes of a body go to its file too.
  for (const auto& [begin, end] : early_) {
    for (const Direct& d : direct) {
      if (!CopyRange(d, std::max(begin, d.begin), std::min(end, d.end))) {
        drop();
        return;
      }
    }
  }
  direct_ = std::move(direct);
  bodies_ = std::move(bodies);
}

bool PlaintextStage::CopyRange(const Direct& d, int64_t from, int64_t to) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(to - from, 0, kCopyBuffer)));
  while (from < to) {
    const auto n = static_cast<size_t>(std::min<int64_t>(to - from, std::ssize(buf)));
    auto got = file_.ReadAt(std::span<uint8_t>(buf).first(n), from);
    if (!got || *got == 0) return false;
    const auto piece = std::span<const uint8_t>(buf).first(*got);
    if (!WriteDirect(d, from, piece)) return false;
    from += static_cast<int64_t>(*got);
  }
  return true;
}

base::Status PlaintextStage::WriteDirect(const Direct& d, int64_t at,
                                         std::span<const uint8_t> bytes) {
  ZUVI_ASSIGN_OR_RETURN(base::File file, base::File::Open(d.path, base::OpenMode::kWrite |
                                                                      base::OpenMode::kNoFollow));
  ZUVI_RETURN_IF_ERROR(WriteAt(file, at - d.begin, bytes));
  // The commit moves this file into place and flushes it: its bytes start for the disk now,
  // while later chunks still arrive, so that flush finds little left to write.
  (void)platform::StartWriteback(file, at - d.begin, std::ssize(bytes));
  return file.Close();
}

base::Status PlaintextStage::Write(int64_t index, std::span<const uint8_t> plain) {
  if (failure_) return base::Err(*failure_);
  if (index != 0 && !laid_out_ && held_.size() < kHeldChunks) {
    held_.emplace_back(index, std::vector<uint8_t>(plain.begin(), plain.end()));
    return {};
  }
  if (index == 0 && !std::exchange(laid_out_, true)) {
    LayOut(plain);
    early_.clear();
  }
  ZUVI_RETURN_IF_ERROR(Place(index, plain));
  if (index != 0) return {};
  for (const auto& [held, bytes] : held_) {
    if (auto st = Place(held, bytes); !st) {
      failure_ = st.error();
      held_.clear();
      return st;
    }
  }
  held_.clear();
  return {};
}

base::Status PlaintextStage::Place(int64_t index, std::span<const uint8_t> plain) {
  const int64_t start = index * chunk_size_;
  const int64_t end = start + static_cast<int64_t>(plain.size());
  // The chunk's bytes in order: those inside a file part's range go to its file, the rest to the
  // one file at their own offset.
  int64_t pos = start;
  auto piece = [&](int64_t from, int64_t to) {
    return plain.subspan(static_cast<size_t>(from - start), static_cast<size_t>(to - from));
  };
  for (const Direct& d : direct_) {
    if (d.end <= pos) continue;
    if (d.begin >= end) break;
    if (d.begin > pos) ZUVI_RETURN_IF_ERROR(WriteAt(file_, pos, piece(pos, d.begin)));
    const int64_t from = std::max(pos, d.begin);
    const int64_t to = std::min(end, d.end);
    ZUVI_RETURN_IF_ERROR(WriteDirect(d, from, piece(from, to)));
    pos = to;
  }
  if (pos < end) ZUVI_RETURN_IF_ERROR(WriteAt(file_, pos, piece(pos, end)));
  if (!laid_out_) early_.emplace_back(start, end);
  return {};
}

std::unique_ptr<base::Reader> PlaintextStage::Open(int64_t plain_bytes) const {
  std::vector<std::pair<int64_t, int64_t>> skip;
  skip.reserve(direct_.size());
  for (const Direct& d : direct_) skip.emplace_back(d.begin, d.end);
  return std::make_unique<SkippingReader>(file_, plain_bytes, std::move(skip));
}

}  // namespace zuvi::engine::relay
