// CallFrame and CallFrameStack: the call frames of one Lua state.
//
// A stack is a chain of segments so that a frame never moves while it is on the stack (the
// interpreter keeps pointers to its frames) and memory is taken only as calls nest:
// - the default layout takes 32-frame segments of its own as it deepens and keeps them until the
//   state closes;
// - the segmented layout (Options::MinimizeStackMemory) takes 8-frame segments from a pool shared
//   by every state of the process and gives each back as soon as the stack shrinks below it.
// Both hold at most `capacity` frames (the segmented one rounds up to whole segments).
//
// Thread safety: a stack belongs to its state and is used by one thread at a time. The segment
// pool behind the segmented layout is safe for concurrent use.
#pragma once

#include <cstddef>
#include <vector>

namespace zuvi::luavm {

struct LFunction;

struct CallFrame {
  LFunction* Fn = nullptr;
  CallFrame* Parent = nullptr;  // the caller's frame; null for the outermost call
  int Idx = 0;                  // position on the stack
  int Pc = 0;
  int Base = 0;
  int LocalBase = 0;
  int ReturnBase = 0;
  int NArgs = 0;
  int NRet = 0;
  int TailCall = 0;
};

class CallFrameStack {
 public:
  static constexpr int kSegmentFrames = 8;      // segmented layout
  static constexpr int kOwnSegmentFrames = 32;  // default layout

  // REQUIRES: capacity >= 1.
  CallFrameStack(int capacity, bool segmented);
  ~CallFrameStack() { FreeAll(); }
  CallFrameStack(const CallFrameStack&) = delete;
  CallFrameStack& operator=(const CallFrameStack&) = delete;

  size_t size() const { return static_cast<size_t>(sp_); }
  bool empty() const { return sp_ == 0; }
  bool full() const { return sp_ >= capacity_; }
  int capacity() const { return capacity_; }
  bool segmented() const { return segmented_; }

  // The frame at position i. REQUIRES: i < size(). Valid until the frame is popped.
  CallFrame& operator[](size_t i) {
    return segs_[i >> shift_][i & static_cast<size_t>(seg_frames_ - 1)];
  }
  const CallFrame& operator[](size_t i) const {
    return segs_[i >> shift_][i & static_cast<size_t>(seg_frames_ - 1)];
  }
  // REQUIRES: !empty().
  CallFrame& back() { return next_ != seg_begin_ ? next_[-1] : (*this)[size() - 1]; }
  const CallFrame& back() const { return next_ != seg_begin_ ? next_[-1] : (*this)[size() - 1]; }

  // A new top frame with only Idx set; the caller fills every other field. REQUIRES: !full().
  CallFrame* PushUninit() {
    if (next_ == seg_end_) [[unlikely]]
      NextSegment();
    CallFrame* f = next_++;
    f->Idx = sp_++;
    return f;
  }
  // A new zeroed top frame. REQUIRES: !full() (else the host-level fault
  // "lua callstack overflow" is thrown, for a protected call to turn into an error).
  CallFrame& emplace_back();
  // REQUIRES: !empty().
  void pop_back() {
    if (next_ == seg_begin_) [[unlikely]]
      PrevSegment();
    --next_;
    --sp_;
  }
  // Lowers the depth to n. REQUIRES: n <= size().
  void resize(size_t n);
  void clear() { resize(0); }
  // Releases every segment (the state is closing); the stack stays usable and empty.
  void FreeAll();
  // Bytes held in segments, for the collector's accounting.
  size_t MemoryBytes() const;
  // Segments in the shared pool, for tests.
  static size_t PooledSegments();

  class ConstIterator {
   public:
    ConstIterator(const CallFrameStack* s, size_t i) : s_(s), i_(i) {}
    const CallFrame& operator*() const { return (*s_)[i_]; }
    ConstIterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const ConstIterator& o) const { return i_ != o.i_; }

   private:
    const CallFrameStack* s_;
    size_t i_;
  };
  ConstIterator begin() const { return {this, 0}; }
  ConstIterator end() const { return {this, size()}; }

 private:
  void NextSegment();
  void PrevSegment();
  CallFrame* TakeSegment();
  void GiveSegment(CallFrame* seg);
  // Makes segment i current with `used` frames in use.
  void Enter(size_t i, int used);

  int capacity_;
  bool segmented_;
  int seg_frames_;
  int shift_;
  int sp_ = 0;
  size_t cur_ = 0;                // index of the current segment
  std::vector<CallFrame*> segs_;  // null where a segment is not held
  CallFrame* seg_begin_ = nullptr;
  CallFrame* seg_end_ = nullptr;
  CallFrame* next_ = nullptr;  // the next free frame of the current segment
};

}  // namespace zuvi::luavm
