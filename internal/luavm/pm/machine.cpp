// The backtracking machine and Find.
//
// Each opSplit and opSave starts a nested run of the rest of the program; a nested run that fails
// hands control back to it (opSplit tries its second choice, opSave restores its slot and fails in
// turn), and a success anywhere is the success of the whole attempt. The pending nested runs are
// kept as frames on a heap stack, so the nesting limit, not the native stack, bounds hostile input.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/luavm/pm/pm.h"
#include "internal/luavm/pm/program.h"

namespace zuvi::luavm::pm {
namespace {

// Marks a slot that no path still pending has written: an offset slot of value 2^31 - 1, which no
// subject within kMaxInputLength can produce.
constexpr uint32_t kUnset = 0xFFFFFFFEu;
// Bytes that opBalance or opBackref may compare per extra step, so that their scans stay charged.
constexpr std::size_t kBytesPerStep = 256;
constexpr uint32_t kSaveFrame = 0x80000000u;

// A pending nested run: for opSplit the second choice and the offset to resume at; for opSave
// (kSaveFrame set) the slot and the value to put back. A greedy run of one class leaves one
// pending opSplit per byte it could give back, all with the same second choice: they are kept as
// one frame whose offsets are low .. value, the highest tried first.
struct Frame {
  uint32_t target;
  uint32_t value;
  uint32_t low = kNoRun;

  static constexpr uint32_t kNoRun = 0xFFFFFFFFu;
};

// Backtrack frames and capture slots, kept from one search to the next on a thread so that a
// search in a loop allocates nothing; a nested search (from a callback) gets its own.
struct Scratch {
  std::vector<uint32_t> slots;
  std::vector<Frame> frames;
  bool busy = false;
};
// Storage kept for the next search at most; a hostile search's deep stack is given back.
constexpr std::size_t kKeptFrames = 1 << 14;

class ScratchLease {
 public:
  ScratchLease() {
    thread_local Scratch shared;
    scratch_ = shared.busy ? &own_ : &shared;
    scratch_->busy = true;
  }
  ~ScratchLease() {
    scratch_->busy = false;
    if (scratch_->frames.capacity() > kKeptFrames) std::vector<Frame>().swap(scratch_->frames);
    if (scratch_->slots.capacity() > kKeptFrames) std::vector<uint32_t>().swap(scratch_->slots);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return *scratch_; }

 private:
  Scratch own_;
  Scratch* scratch_;
};

// Counts the machine's steps and pays for them: a step callback before every step, or a charge
// callback per batch.
class Meter {
 public:
  explicit Meter(const StepFn& step) : step_(&step) {
    if (!step) countdown_ = kNever;
  }
  explicit Meter(const ChargeFn& charge) : charge_(&charge) {
    countdown_ = charge ? kChargeBatch : kNever;
  }
  // The steps left before the next callback; a loop may count them down in a local and hand the
  // count back before calling anything else here.
  int64_t countdown() const { return countdown_; }
  void set_countdown(int64_t n) { countdown_ = n; }
  // n steps at once, as n calls of Step; true when the search must stop.
  bool Steps(int64_t n) {
    while (n > 0) {
      if (countdown_ > n) {
        countdown_ -= n;
        return false;
      }
      n -= countdown_;
      countdown_ = 0;
      if (Refill()) return true;
    }
    return false;
  }
  // The call due when the countdown reaches 0 (the step that reached it included): pays, and
  // starts the next countdown; true when the search must stop.
  bool Refill() {
    if (step_ != nullptr && *step_) {
      countdown_ = 1;
      return (*step_)();
    }
    if (charge_ != nullptr && *charge_) {
      countdown_ = kChargeBatch;
      return (*charge_)(kChargeBatch);
    }
    countdown_ = kNever;
    return false;
  }
  // Hands the steps of the unfinished batch to the charge callback; true when it says stop.
  bool Flush() {
    if (charge_ == nullptr || !*charge_ || countdown_ == kChargeBatch) return false;
    const int64_t used = kChargeBatch - countdown_;
    countdown_ = kChargeBatch;
    return (*charge_)(used);
  }

 private:
  static constexpr int64_t kNever = int64_t{1} << 62;

  const StepFn* step_ = nullptr;
  const ChargeFn* charge_ = nullptr;
  int64_t countdown_ = 1;
};

class Machine {
 public:
  Machine(const Program& prog, std::string_view subject, Meter& meter, Scratch& scratch)
      : prog_(prog),
        subject_(reinterpret_cast<const unsigned char*>(subject.data())),
        len_(static_cast<uint32_t>(subject.size())),
        meter_(meter),
        slots_(scratch.slots),
        frames_(scratch.frames) {}

  // One attempt from start. On success *end is the match's end and CopySlots() gives its captures.
  base::Result<bool> Run(uint32_t start, uint32_t* end);

  // The slots of the last successful attempt into out; unwritten slots read 0.
  void CopySlots(std::vector<uint32_t>* out) const {
    out->assign(slots_.begin(), slots_.end());
    for (auto& slot : *out) {
      if (slot == kUnset) slot = 0;
    }
  }

 private:
  bool Push(uint32_t target, uint32_t value) {
    frames_.push_back(Frame{target, value});
    ++depth_;
    return depth_ + 1 <= kMaxDepth;
  }
  // The bytes from sp on that class cls matches, at most limit of them.
  uint32_t CountRun(int32_t cls, uint32_t sp, uint32_t limit) const {
    const ByteSet& set = prog_.classes[static_cast<std::size_t>(cls)];
    const uint32_t stop = len_ - sp < limit ? len_ : sp + limit;
    uint32_t at = sp;
    while (at < stop && set.Matches(subject_[at])) ++at;
    return at - sp;
  }
  // The opSplit frames of a greedy run, offsets low .. high, as one frame.
  void PushRun(uint32_t target, uint32_t low, uint32_t high, uint32_t count) {
    frames_.push_back(Frame{target, high, low});
    depth_ += count;
  }

  const Program& prog_;
  const unsigned char* subject_;
  uint32_t len_;
  Meter& meter_;
  std::vector<uint32_t>& slots_;
  std::vector<Frame>& frames_;  // the nested runs pending, outermost first
  int64_t depth_ = 0;           // the nested runs pending, each opSplit of a greedy run counted
};

base::Error TooComplex() { return MakeError(kPosNone, "pattern/input too complex"); }
base::Error WorkExhausted() { return MakeError(kPosNone, "pattern work budget exhausted"); }
base::Error BadCaptureIndex() { return MakeError(kPosNone, "invalid capture index"); }

base::Result<bool> Machine::Run(uint32_t start, uint32_t* end) {
  // Every slot an accepting path writes exists from the start, none of them written.
  slots_.assign(prog_.slot_count, kUnset);
  uint32_t* const slots = slots_.data();
  frames_.clear();
  depth_ = 0;
  const Inst* insts = prog_.insts.data();
  uint32_t pc = 0;
  uint32_t sp = start;
  // The meter's countdown, kept in a local while the machine runs.
  int64_t left = meter_.countdown();
  struct CountdownBack {
    Meter& meter;
    const int64_t& left;
    ~CountdownBack() { meter.set_countdown(left); }
  } back{meter_, left};
  // n steps at once; true when the search must stop.
  const auto stopped_after = [&](int64_t n) {
    meter_.set_countdown(left);
    const bool stop = meter_.Steps(n);
    left = meter_.countdown();
    return stop;
  };
  for (;;) {
    if (--left <= 0) [[unlikely]] {
      const bool stop = meter_.Refill();
      left = meter_.countdown();
      if (stop) return base::Err(WorkExhausted());
    }
    const Inst& in = insts[pc];
    bool ok = true;
    switch (in.op) {
      case OpCode::opClass:
        if (sp >= len_ || !prog_.classes[in.Class].Matches(subject_[sp])) {
          ok = false;
        } else if (in.run == Run::kPlus) {
          // "+" one by one: per further byte an opSplit and an opClass, the last opClass failing
          // and handing control to the newest opSplit's second choice; the i-th opSplit fails at
          // the nesting limit when depth_ + i reaches it.
          const int64_t room = kMaxDepth - depth_;
          const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(room, len_));
          const uint32_t k = CountRun(in.Class, sp, limit);  // bytes, the first included
          if (k >= room) {
            if (stopped_after(2 * room - 1)) return base::Err(WorkExhausted());
            return base::Err(TooComplex());
          }
          if (stopped_after(2 * int64_t{k})) return base::Err(WorkExhausted());
          if (k > 1) PushRun(pc + 2, sp + 1, sp + k - 1, k - 1);
          sp += k;
          pc += 2;
        } else {
          ++sp;
          ++pc;
        }
        break;
      case OpCode::opAccept:
        *end = sp;
        return true;
      case OpCode::opAcceptEnd:
        if (sp < len_) {
          ok = false;
          break;
        }
        *end = sp;
        return true;
      case OpCode::opJump:
        pc = static_cast<uint32_t>(in.Operand1);
        break;
      case OpCode::opSplit:
        if (in.run == Run::kStar) {
          // "*" one by one: this opSplit, then per byte an opClass, an opJump and an opSplit, a
          // last opClass failing; the j-th of the opSplits after this one fails at the nesting
          // limit when depth_ + j + 2 passes it.
          const int64_t room = kMaxDepth - depth_ - 1;  // opSplits after this one that fit
          if (room <= 0) {
            frames_.push_back(Frame{static_cast<uint32_t>(in.Operand2), sp});
            ++depth_;
            return base::Err(TooComplex());
          }
          const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(room, len_ - sp));
          const uint32_t k = CountRun(prog_.insts[pc + 1].Class, sp, limit);
          if (k >= room) {
            if (stopped_after(3 * room)) return base::Err(WorkExhausted());
            return base::Err(TooComplex());
          }
          if (stopped_after(3 * int64_t{k} + 1)) return base::Err(WorkExhausted());
          if (k > 0) PushRun(pc + 3, sp, sp + k - 1, k);
          sp += k;
          pc += 3;
          break;
        }
        if (!Push(static_cast<uint32_t>(in.Operand2), sp)) return base::Err(TooComplex());
        pc = static_cast<uint32_t>(in.Operand1);
        break;
      case OpCode::opSave: {
        const auto slot = static_cast<uint32_t>(in.Operand1);
        uint32_t& value = slots[slot];
        const uint32_t old = value;
        value = sp * 2;
        if (!Push(slot | kSaveFrame, old)) return base::Err(TooComplex());
        ++pc;
        break;
      }
      case OpCode::opSavePos: {
        const auto slot = static_cast<uint32_t>(in.Operand1);
        slots[slot + 1] = (sp + 1) * 2 + 1;
        slots[slot] = (sp + 1) * 2 + 1;
        ++pc;
        break;
      }
      case OpCode::opBalance: {
        const int open = in.Operand1;
        const int close = in.Operand2;
        if (sp >= len_ || subject_[sp] != open) {
          ok = false;
          break;
        }
        const uint32_t from = sp;
        int depth = 1;
        ++sp;
        ok = false;
        while (sp < len_) {
          const int c = subject_[sp++];
          if (c == close) {
            if (depth == 1) {
              ok = true;
              break;
            }
            --depth;
          } else if (c == open) {
            ++depth;
          }
        }
        if (stopped_after((sp - from) / kBytesPerStep)) return base::Err(WorkExhausted());
        if (ok) ++pc;
        break;
      }
      case OpCode::opBackref: {
        const auto n = static_cast<std::size_t>(in.Operand1);
        if (2 * n + 1 >= slots_.size()) return base::Err(BadCaptureIndex());
        const uint32_t raw_start = slots[2 * n];
        const uint32_t raw_end = slots[2 * n + 1];
        // A capture still open here has no text yet.
        if (raw_start == kUnset || raw_end == kUnset) return base::Err(BadCaptureIndex());
        const uint32_t from = raw_start >> 1;
        const uint32_t to = raw_end >> 1;
        const uint32_t n_bytes = to - from;
        if (len_ - sp < n_bytes) {
          ok = false;
          break;
        }
        if (stopped_after(n_bytes / kBytesPerStep)) return base::Err(WorkExhausted());
        if (std::memcmp(subject_ + sp, subject_ + from, n_bytes) != 0) {
          ok = false;
          break;
        }
        sp += n_bytes;
        ++pc;
        break;
      }
    }
    if (ok) continue;
    // The path failed: unwind to the nearest pending opSplit, undoing the opSave frames passed.
    for (;;) {
      if (frames_.empty()) return false;
      Frame& top = frames_.back();
      --depth_;
      if (top.low != Frame::kNoRun) {
        pc = top.target;
        sp = top.value;
        if (top.value == top.low) {
          frames_.pop_back();
        } else {
          --top.value;
        }
        break;
      }
      const Frame f = top;
      frames_.pop_back();
      if (f.target & kSaveFrame) {
        slots[f.target & ~kSaveFrame] = f.value;
        continue;
      }
      pc = f.target;
      sp = f.value;
      if (insts[pc].run == Run::kLazy) {
        // "-" one byte further: its opClass, and when that matches, the opJump and the opSplit
        // that try the rest again.
        if (stopped_after(1)) return base::Err(WorkExhausted());
        if (sp >= len_ || !prog_.classes[insts[pc].Class].Matches(subject_[sp])) continue;
        if (stopped_after(2)) return base::Err(WorkExhausted());
        if (!Push(pc, sp + 1)) return base::Err(TooComplex());
        ++sp;
        pc += 2;
      }
      break;
    }
  }
}

}  // namespace

namespace {

// Every match from offset, at most limit, each handed to emit(start, end) as found; emit returns
// false to end the search early. The meter is flushed before returning.
template <typename Emit>
base::Status Search(const Program& prog, std::string_view subject, std::size_t offset,
                    int64_t limit, bool skip_starts, Meter& meter, Emit&& emit) {
  if (subject.size() > kMaxInputLength) return base::Err(TooComplex());
  ScratchLease lease;
  Machine machine(prog, subject, meter, lease.get());
  int64_t found = 0;
  std::size_t start = offset;
  base::Status st;
  const bool skip = skip_starts && prog.first_known && !prog.must_head;
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
  while (start <= subject.size() && (limit < 0 || found < limit)) {
    if (skip) {
      while (start < subject.size() && !prog.first.Matches(bytes[start])) ++start;
      if (start == subject.size()) break;  // a match needs a byte
    }
    uint32_t end = 0;
    auto matched = machine.Run(static_cast<uint32_t>(start), &end);
    if (!matched) {
      st = base::Err(std::move(matched).error());
      break;
    }
    std::size_t next = start + 1;
    if (*matched) {
      ++found;
      emit(machine);
      next = std::max<std::size_t>(next, end);
    }
    start = next;
    if (prog.must_head) break;
  }
  if (meter.Flush() && st) st = base::Err(WorkExhausted());
  return st;
}

}  // namespace

Pattern::Pattern(std::unique_ptr<const Program> program) : program_(std::move(program)) {}
Pattern::~Pattern() = default;
bool Pattern::anchored() const { return program_->must_head; }

base::Result<std::shared_ptr<const Pattern>> Pattern::Compile(std::string_view pattern) {
  if (pattern.size() > kMaxInputLength) return base::Err(TooComplex());
  ZUVI_ASSIGN_OR_RETURN(Program prog, CompilePattern(pattern));
  return std::make_shared<const Pattern>(std::make_unique<const Program>(std::move(prog)));
}

base::Result<std::vector<MatchData>> Find(std::string_view pattern, std::string_view subject,
                                          std::size_t offset, int64_t limit, const StepFn& step) {
  if (pattern.size() > kMaxInputLength || subject.size() > kMaxInputLength) {
    return base::Err(TooComplex());
  }
  ZUVI_ASSIGN_OR_RETURN(const Program prog, CompilePattern(pattern));
  Meter meter(step);
  std::vector<MatchData> matches;
  ZUVI_RETURN_IF_ERROR(Search(prog, subject, offset, limit, false, meter, [&](const Machine& m) {
    m.CopySlots(&matches.emplace_back().mutable_captures());
  }));
  return matches;
}

base::Result<std::vector<MatchData>> Find(const Pattern& pattern, std::string_view subject,
                                          std::size_t offset, int64_t limit,
                                          const ChargeFn& charge) {
  std::vector<MatchData> matches;
  ZUVI_ASSIGN_OR_RETURN(const std::size_t n,
                        FindInto(pattern, subject, offset, limit, charge, &matches));
  matches.resize(n);
  return matches;
}

base::Result<std::size_t> FindInto(const Pattern& pattern, std::string_view subject,
                                   std::size_t offset, int64_t limit, const ChargeFn& charge,
                                   std::vector<MatchData>* matches) {
  Meter meter(charge);
  std::size_t n = 0;
  ZUVI_RETURN_IF_ERROR(
      Search(pattern.program(), subject, offset, limit, true, meter, [&](const Machine& m) {
        if (n == matches->size()) matches->emplace_back();
        m.CopySlots(&(*matches)[n++].mutable_captures());
      }));
  return n;
}

base::Result<bool> FindFirst(const Pattern& pattern, std::string_view subject, std::size_t offset,
                             const ChargeFn& charge, MatchData* out) {
  Meter meter(charge);
  bool found = false;
  ZUVI_RETURN_IF_ERROR(
      Search(pattern.program(), subject, offset, 1, true, meter, [&](const Machine& m) {
        m.CopySlots(&out->mutable_captures());
        found = true;
      }));
  return found;
}

}  // namespace zuvi::luavm::pm
