#include "internal/luavm/call_frame_stack.h"

#include <bit>
#include <mutex>
#include <stdexcept>

namespace zuvi::luavm {

namespace {

// Free 8-frame segments shared by the segmented stacks of every state. Bounded, so that a burst
// of deep recursion does not pin its memory for the life of the process.
struct SegmentPool {
  static constexpr size_t kMaxFree = 4096;
  std::mutex mu;
  std::vector<CallFrame*> free;
};

SegmentPool& Pool() {
  static SegmentPool* pool = new SegmentPool();  // never destroyed: states may outlive statics
  return *pool;
}

}  // namespace

CallFrameStack::CallFrameStack(int capacity, bool segmented)
    : segmented_(segmented),
      seg_frames_(segmented ? kSegmentFrames : kOwnSegmentFrames),
      shift_(std::countr_zero(static_cast<unsigned>(seg_frames_))) {
  capacity_ =
      segmented ? (capacity + kSegmentFrames - 1) / kSegmentFrames * kSegmentFrames : capacity;
  NextSegment();  // segment 0 is there from the start
}

CallFrame* CallFrameStack::TakeSegment() {
  if (segmented_) {
    SegmentPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.free.empty()) {
      CallFrame* seg = pool.free.back();
      pool.free.pop_back();
      return seg;
    }
  }
  return new CallFrame[static_cast<size_t>(seg_frames_)];
}

void CallFrameStack::GiveSegment(CallFrame* seg) {
  if (segmented_) {
    SegmentPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.free.size() < SegmentPool::kMaxFree) {
      pool.free.push_back(seg);
      return;
    }
  }
  delete[] seg;
}

void CallFrameStack::Enter(size_t i, int used) {
  cur_ = i;
  seg_begin_ = segs_[i];
  seg_end_ = seg_begin_ + seg_frames_;
  next_ = seg_begin_ + used;
}

void CallFrameStack::NextSegment() {
  size_t i = segs_.empty() ? 0 : cur_ + 1;
  if (segs_.size() <= i) segs_.resize(i + 1, nullptr);
  if (segs_[i] == nullptr) segs_[i] = TakeSegment();
  Enter(i, 0);
}

void CallFrameStack::PrevSegment() {
  // Only an empty current segment is left behind; the segmented layout gives it back.
  if (segmented_) {
    GiveSegment(segs_[cur_]);
    segs_[cur_] = nullptr;
  }
  Enter(cur_ - 1, seg_frames_);
}

CallFrame& CallFrameStack::emplace_back() {
  if (full()) throw std::length_error("lua callstack overflow");
  CallFrame* f = PushUninit();
  int idx = f->Idx;
  *f = CallFrame{};
  f->Idx = idx;
  return *f;
}

void CallFrameStack::resize(size_t n) {
  if (n >= size()) return;
  size_t target = n >> shift_;
  if (segmented_) {
    for (size_t i = cur_; i > target; --i) {
      GiveSegment(segs_[i]);
      segs_[i] = nullptr;
    }
  }
  Enter(target, static_cast<int>(n & static_cast<size_t>(seg_frames_ - 1)));
  sp_ = static_cast<int>(n);
}

void CallFrameStack::FreeAll() {
  for (CallFrame* seg : segs_) {
    if (seg != nullptr) GiveSegment(seg);
  }
  segs_.clear();
  segs_.shrink_to_fit();
  sp_ = 0;
  cur_ = 0;
  seg_begin_ = seg_end_ = next_ = nullptr;
}

size_t CallFrameStack::MemoryBytes() const {
  size_t held = 0;
  for (CallFrame* seg : segs_) held += seg != nullptr;
  return held * static_cast<size_t>(seg_frames_) * sizeof(CallFrame) +
         segs_.capacity() * sizeof(CallFrame*);
}

size_t CallFrameStack::PooledSegments() {
  SegmentPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mu);
  return pool.free.size();
}

}  // namespace zuvi::luavm
