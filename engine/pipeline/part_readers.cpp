#include "engine/pipeline/part_readers.h"

#include <atomic>

#include "engine/content/content_io.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"

namespace zuvi::engine::pipeline {

PartMessages ActionPartMessages() {
  return {"the action has ended", "invalid or reopened action part", "too many open action parts"};
}
PartMessages EnrichPartMessages() {
  return {"the enrichment has ended", "invalid or reopened enrich part",
          "too many open enrich parts"};
}

// A reader's place among the run's open readers, given back once: when the reader closes, or as
// soon as the run or the reader's opener ends, whichever comes first.
class OpenSlot {
 public:
  explicit OpenSlot(std::shared_ptr<RunParts> run) : run_(std::move(run)) {}
  void Release() {
    if (!held_.exchange(false)) return;
    run_->Closed();
  }

 private:
  const std::shared_ptr<RunParts> run_;
  std::atomic<bool> held_{true};
};

// One opened part, with its declared size still to come.
class RunPartReader : public base::Reader {
 public:
  RunPartReader(std::shared_ptr<RunParts> run, std::unique_ptr<ReadCloser> rc, base::Context opener,
                int64_t size)
      : rc_(std::move(rc)),
        opener_(std::move(opener)),
        run_(std::move(run)),
        slot_(std::make_shared<OpenSlot>(run_)),
        remaining_(size) {
    // An ended context ends the reader: reads fail from then on, and its place is free.
    on_run_end_ = run_->run_ctx_.OnDone([slot = slot_] { slot->Release(); });
    on_opener_end_ = opener_.OnDone([slot = slot_] { slot->Release(); });
  }
  ~RunPartReader() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (const base::Context* ended = Ended()) return base::Err(ended->Err().error());
    if (!rc_) return base::Err(kErrReadAfterClose);
    auto n = rc_->Read(buf);
    if (!n) {
      if (Ended() == nullptr && n.error().Is(base::kErrEOF)) {
        if (remaining_ != 0) Record(NewErr(codes::kUnavailable, "cannot open the file"));
        return n;
      }
      return base::Err(Failure(n.error()));
    }
    remaining_ -= static_cast<int64_t>(*n);
    if (remaining_ < 0) Record(NewErr(codes::kSourceChanged, "source size changed"));
    return n;
  }

  void Close() {
    std::unique_ptr<ReadCloser> rc;
    {
      std::lock_guard lock(mu_);
      rc = std::move(rc_);
    }
    if (!rc) return;
    (void)on_run_end_.Stop();
    (void)on_opener_end_.Stop();
    (void)rc->Close();
    slot_->Release();
  }

 protected:
  // The context that ended this reader, if one has.
  const base::Context* Ended() const {
    if (run_->run_ctx_.Done()) return &run_->run_ctx_;
    if (opener_.Done()) return &opener_;
    return nullptr;
  }
  void Record(const base::Error& err) {
    if (Ended() == nullptr) run_->record_(err);
  }
  // A failed read that is not the end of data: the error of a context that ended the reader, or
  // else the failure mapped, which the run keeps as its fault.
  base::Error Failure(const base::Error& err) {
    if (const base::Context* ended = Ended()) return ended->Err().error();
    base::Error mapped = SourceErr(opener_, err);
    Record(mapped);
    return mapped;
  }

  std::mutex mu_;                   // serialises reads
  std::unique_ptr<ReadCloser> rc_;  // guarded by mu_; nullptr once closed
  base::Context opener_;

 private:
  std::shared_ptr<RunParts> run_;
  const std::shared_ptr<OpenSlot> slot_;
  base::CallbackHandle on_run_end_;
  base::CallbackHandle on_opener_end_;
  int64_t remaining_;
};

// An opened part whose stream also reads at an offset. Reads at an offset leave the declared
// size alone: they may go over the same bytes in any order.
class RunPartReaderAt final : public RunPartReader, public plugin::PartReaderAt {
 public:
  using RunPartReader::RunPartReader;

  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    std::lock_guard lock(mu_);
    if (const base::Context* ended = Ended()) return base::Err(ended->Err().error());
    if (!rc_) return base::Err(kErrReadAfterClose);
    auto n = rc_->ReadAt(buf, offset);
    if (!n && (Ended() != nullptr || !n.error().Is(base::kErrEOF))) {
      return base::Err(Failure(n.error()));
    }
    return n;
  }
};

RunParts::RunParts(std::shared_ptr<ContentObj> c, std::vector<size_t> parts, base::Context run_ctx,
                   PartMessages msgs, std::function<void(const base::Error&)> record, bool read_at)
    : c_(std::move(c)),
      parts_(std::move(parts)),
      run_ctx_(std::move(run_ctx)),
      msgs_(std::move(msgs)),
      record_(std::move(record)),
      read_at_(read_at),
      opened_(parts_.size(), false) {}

base::Result<plugin::PartReader> RunParts::Open(const base::Context& opener, int64_t index) {
  {
    std::lock_guard lock(mu_);
    if (run_ctx_.Done()) return Fail(codes::kResourceExpired, msgs_.ended);
    if (index < 0 || index >= static_cast<int64_t>(parts_.size()) || opened_[index]) {
      return Fail(codes::kInvalidArgument, msgs_.reopened);
    }
    if (open_ >= kMaxOpenParts) return Fail(codes::kLimitExceeded, msgs_.too_many);
    opened_[index] = true;
    ++open_;
  }
  const PartRec& part = c_->parts[parts_[index]];
  auto rc = OpenPart(opener, part);
  if (!rc) {
    Closed();
    record_(SourceErr(run_ctx_, rc.error()));
    return base::Err(rc.error());
  }
  if (read_at_ && (*rc)->CanReadAt()) {
    return plugin::PartReader(std::make_unique<RunPartReaderAt>(shared_from_this(), std::move(*rc),
                                                                opener, part.desc.size));
  }
  return plugin::PartReader(
      std::make_unique<RunPartReader>(shared_from_this(), std::move(*rc), opener, part.desc.size));
}

void RunParts::Closed() {
  std::lock_guard lock(mu_);
  --open_;
}

}  // namespace zuvi::engine::pipeline
