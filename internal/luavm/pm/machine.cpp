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
// (kSaveFrame set) the slot and the value to put back.
struct Frame {
  uint32_t target;
  uint32_t value;
};

class Machine {
 public:
  Machine(const Program& prog, std::string_view subject, const StepFn& step)
      : prog_(prog),
        subject_(reinterpret_cast<const unsigned char*>(subject.data())),
        len_(static_cast<uint32_t>(subject.size())),
        step_(step) {}

  // One attempt from start. On success *end is the match's end and CopySlots() gives its captures.
  base::Result<bool> Run(uint32_t start, uint32_t* end);

  // The slots of the last successful attempt; unwritten slots read 0.
  std::vector<uint32_t> CopySlots() {
    std::vector<uint32_t> out(slots_);
    for (auto& slot : out) {
      if (slot == kUnset) slot = 0;
    }
    return out;
  }

 private:
  bool Stopped() const { return step_ && step_(); }
  // Extra steps for a scan of n bytes inside one instruction.
  bool StoppedAfterScan(std::size_t n) const {
    if (!step_) return false;
    for (std::size_t i = n / kBytesPerStep; i > 0; --i) {
      if (step_()) return true;
    }
    return false;
  }
  uint32_t& Slot(uint32_t i) {
    if (i >= slots_.size()) slots_.resize(std::size_t{i} + 1, kUnset);
    return slots_[i];
  }
  bool Push(uint32_t target, uint32_t value) {
    frames_.push_back(Frame{target, value});
    return static_cast<int64_t>(frames_.size()) + 1 <= kMaxDepth;
  }

  const Program& prog_;
  const unsigned char* subject_;
  uint32_t len_;
  const StepFn& step_;
  std::vector<uint32_t> slots_;
  std::vector<Frame> frames_;  // the nested runs pending, outermost first
};

base::Error TooComplex() { return MakeError(kPosNone, "pattern/input too complex"); }
base::Error WorkExhausted() { return MakeError(kPosNone, "pattern work budget exhausted"); }
base::Error BadCaptureIndex() { return MakeError(kPosNone, "invalid capture index"); }

base::Result<bool> Machine::Run(uint32_t start, uint32_t* end) {
  slots_.clear();
  frames_.clear();
  const Inst* insts = prog_.insts.data();
  uint32_t pc = 0;
  uint32_t sp = start;
  for (;;) {
    if (Stopped()) return base::Err(WorkExhausted());
    const Inst& in = insts[pc];
    bool ok = true;
    switch (in.op) {
      case OpCode::opClass:
        if (sp < len_ && prog_.classes[in.Class].Matches(subject_[sp])) {
          ++sp;
          ++pc;
        } else {
          ok = false;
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
        if (!Push(static_cast<uint32_t>(in.Operand2), sp)) return base::Err(TooComplex());
        pc = static_cast<uint32_t>(in.Operand1);
        break;
      case OpCode::opSave: {
        const auto slot = static_cast<uint32_t>(in.Operand1);
        uint32_t& value = Slot(slot);
        const uint32_t old = value;
        value = sp * 2;
        if (!Push(slot | kSaveFrame, old)) return base::Err(TooComplex());
        ++pc;
        break;
      }
      case OpCode::opSavePos: {
        const auto slot = static_cast<uint32_t>(in.Operand1);
        Slot(slot + 1) = (sp + 1) * 2 + 1;
        slots_[slot] = (sp + 1) * 2 + 1;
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
        if (StoppedAfterScan(sp - from)) return base::Err(WorkExhausted());
        if (ok) ++pc;
        break;
      }
      case OpCode::opBackref: {
        const auto n = static_cast<std::size_t>(in.Operand1);
        if (2 * n + 1 >= slots_.size()) return base::Err(BadCaptureIndex());
        const uint32_t raw_start = slots_[2 * n];
        const uint32_t raw_end = slots_[2 * n + 1];
        // A capture still open here has no text yet.
        if (raw_start == kUnset || raw_end == kUnset) return base::Err(BadCaptureIndex());
        const uint32_t from = raw_start >> 1;
        const uint32_t to = raw_end >> 1;
        const uint32_t n_bytes = to - from;
        if (len_ - sp < n_bytes) {
          ok = false;
          break;
        }
        if (StoppedAfterScan(n_bytes)) return base::Err(WorkExhausted());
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
      const Frame f = frames_.back();
      frames_.pop_back();
      if (f.target & kSaveFrame) {
        slots_[f.target & ~kSaveFrame] = f.value;
        continue;
      }
      pc = f.target;
      sp = f.value;
      break;
    }
  }
}

}  // namespace

base::Result<std::vector<MatchData>> Find(std::string_view pattern, std::string_view subject,
                                          std::size_t offset, int64_t limit, const StepFn& step) {
  if (pattern.size() > kMaxInputLength || subject.size() > kMaxInputLength) {
    return base::Err(TooComplex());
  }
  ZUVI_ASSIGN_OR_RETURN(const Program prog, CompilePattern(pattern));
  Machine machine(prog, subject, step);
  std::vector<MatchData> matches;
  std::size_t start = offset;
  while (start <= subject.size() && (limit < 0 || static_cast<int64_t>(matches.size()) < limit)) {
    uint32_t end = 0;
    ZUVI_ASSIGN_OR_RETURN(const bool matched, machine.Run(static_cast<uint32_t>(start), &end));
    std::size_t next = start + 1;
    if (matched) {
      matches.emplace_back(machine.CopySlots());
      next = std::max<std::size_t>(next, end);
    }
    start = next;
    if (prog.must_head) break;
  }
  return matches;
}

}  // namespace zuvi::luavm::pm
