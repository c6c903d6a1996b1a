// pm: Lua patterns over byte strings, for the string library.
//
// A pattern is compiled to a small program (Pattern::Compile, or inside the Find that takes its
// text) and run with a backtracking machine once per start position. The machine keeps its
// backtrack points on the heap, not on the native stack, so no pattern or subject can overflow the
// caller's stack; its nesting is bounded by kMaxDepth and its work only by the caller's step
// callback. The package knows nothing of Lua values or budgets.
//
// Character classes are ASCII classes; bytes 128 to 255 belong to no letter class.
//
// Thread safety: no shared state. Concurrent Find calls are independent; the step callback runs on
// the calling thread, inside Find. MatchData and Error are values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::luavm::pm {

// Nesting of the machine (one level per pending quantifier choice and capture boundary) above which
// a match stops with "pattern/input too complex".
inline constexpr int kMaxDepth = 1'000'000;

// Subjects and patterns longer than this are refused with "pattern/input too complex": capture
// slots hold offsets and positions in 31 bits.
inline constexpr std::size_t kMaxInputLength = (std::size_t{1} << 31) - 2;

// Error positions that are not scanner positions.
inline constexpr int kPosEOS = -1;   // the scanner had run past the end of the pattern
inline constexpr int kPosNone = -2;  // raised while matching

// The package's one error record. Find returns a base::Error whose message is String() and to which
// this record is attached (err.As<pm::Error>()).
struct Error : base::ErrorDetail {
  Error() = default;
  Error(int pos, std::string message) : Pos(pos), Message(std::move(message)) {}

  int Pos = kPosNone;  // scanner position in the pattern, kPosEOS or kPosNone
  std::string Message;

  // "<message>", "<message> at EOS" or "<message> at <pos>".
  std::string String() const;
};

// One match. Slots come in pairs, capture k using slots 2k and 2k+1, capture 0 being the whole
// match. A slot holds value * 2 + flag: flag 0, a 0-based byte offset (start: first byte, end: one
// past the last); flag 1, a position capture, both slots holding its 1-based position.
class MatchData {
 public:
  MatchData() = default;
  explicit MatchData(std::vector<uint32_t> captures) : captures_(std::move(captures)) {}

  // The number of slots (twice the number of captures, the whole match included).
  std::size_t CaptureLength() const { return captures_.size(); }
  // REQUIRES: i < CaptureLength().
  bool IsPosCapture(std::size_t i) const { return (captures_[i] & 1u) != 0; }
  // The offset or position held by slot i. REQUIRES: i < CaptureLength().
  uint32_t Capture(std::size_t i) const { return captures_[i] >> 1; }
  // The raw slots; valid while this MatchData lives and is not modified.
  std::span<const uint32_t> captures() const { return captures_; }
  // The slots as a vector to fill in place (keeps its storage across matches).
  std::vector<uint32_t>& mutable_captures() { return captures_; }

 private:
  std::vector<uint32_t> captures_;
};

struct Program;  // program.h

// A compiled pattern, for many searches. Immutable once made; a const Pattern may be searched by
// many threads at once.
class Pattern {
 public:
  // A syntax error is returned as Find returns it.
  static base::Result<std::shared_ptr<const Pattern>> Compile(std::string_view pattern);
  explicit Pattern(std::unique_ptr<const Program> program);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const Program& program() const { return *program_; }
  // Whether the pattern starts with "^" (tried at the search offset only).
  bool anchored() const;

 private:
  std::unique_ptr<const Program> program_;
};

// Called before every machine instruction (and once more per 256 bytes that one balanced match or
// back reference compares); returning true stops the match with "pattern work budget exhausted".
// An empty function means no callback.
using StepFn = std::function<bool()>;

// Every match of pattern in subject from the 0-based offset on, in subject order and never
// overlapping, at most limit of them (negative: no limit). After a non-empty match ending at e the
// search goes on from e, after an empty match at s from s + 1; a pattern starting with "^" is tried
// at offset only. An offset beyond the subject finds nothing.
// The first syntax or matching error ends the call and is the only result. pattern, subject and
// step are used only during the call.
base::Result<std::vector<MatchData>> Find(std::string_view pattern, std::string_view subject,
                                          std::size_t offset, int64_t limit, const StepFn& step);

// Work paid for in batches: called with the number of machine steps (counted as for StepFn) done
// since its last call, once every kChargeBatch of them and once with the rest when the search
// ends (not when it is 0); returning true stops the match with "pattern work budget exhausted".
// So a stop comes at most kChargeBatch - 1 steps late. An empty function means no accounting.
using ChargeFn = std::function<bool(int64_t steps)>;
inline constexpr int64_t kChargeBatch = 256;

// Find over a compiled pattern, its work charged in batches. The same matches; start positions
// whose byte cannot begin a match are passed over without running the machine, so it may count
// fewer steps.
base::Result<std::vector<MatchData>> Find(const Pattern& pattern, std::string_view subject,
                                          std::size_t offset, int64_t limit,
                                          const ChargeFn& charge);

// Find over a compiled pattern into the first records of *matches, whose storage is reused (it
// grows as needed and is never shrunk); returns how many were found. On error *matches holds
// unspecified records.
base::Result<std::size_t> FindInto(const Pattern& pattern, std::string_view subject,
                                   std::size_t offset, int64_t limit, const ChargeFn& charge,
                                   std::vector<MatchData>* matches);

// The first match at or after offset, as Find with a limit of 1, written to *out (whose storage is
// reused). Returns false, leaving *out unspecified, when there is none.
base::Result<bool> FindFirst(const Pattern& pattern, std::string_view subject, std::size_t offset,
                             const ChargeFn& charge, MatchData* out);

}  // namespace zuvi::luavm::pm
