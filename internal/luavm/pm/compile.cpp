// Pattern syntax to program in one pass. Captures are tracked with an explicit stack rather than by
// recursion, so deeply nested parentheses cost heap, never native stack.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/luavm/pm/pm.h"
#include "internal/luavm/pm/program.h"

namespace zuvi::luavm::pm {
namespace {

constexpr int kEOS = -1;

// The cursor over the pattern. Between steps pos_ is the index of the last byte consumed (0 before
// the first), or -1 once the scanner has run past the end; syntax errors report that position.
class Scanner {
 public:
  explicit Scanner(std::string_view src) : src_(src), len_(static_cast<int>(src.size())) {}

  int Next() {
    if (!started_) {
      started_ = true;
      pos_ = len_ == 0 ? -1 : 0;
    } else if (pos_ == -1 || pos_ >= len_ - 1) {
      pos_ = -1;
    } else {
      ++pos_;
    }
    return pos_ == -1 ? kEOS : static_cast<unsigned char>(src_[pos_]);
  }

  int Peek() {
    const int before = pos_;
    const int c = Next();
    if (before == -1) return c;
    if (pos_ == -1) {
      pos_ = len_ - 1;
    } else {
      --pos_;
      if (pos_ < 0) {
        pos_ = 0;
        started_ = false;
      }
    }
    return c;
  }

  void Save() {
    saved_pos_ = pos_;
    saved_started_ = started_;
  }
  void Restore() {
    pos_ = saved_pos_;
    started_ = saved_started_;
  }

  int pos() const { return pos_; }
  int length() const { return len_; }

 private:
  std::string_view src_;
  int len_;
  int pos_ = 0;
  bool started_ = false;
  int saved_pos_ = 0;
  bool saved_started_ = false;
};

// A parsed class: its byte set, and whether it is a plain byte (only those make range ends).
struct ClassItem {
  ByteSet set;
  bool is_char = false;
  int ch = 0;
};

ClassItem CharItem(int c) {
  ClassItem item;
  item.is_char = true;
  item.ch = c;
  item.set.Add(static_cast<unsigned char>(c));
  return item;
}

// The class of "%" followed by c (kEOS when the pattern ended there: matches nothing).
ClassItem EscapeItem(int c) {
  ClassItem item;
  if (c == kEOS) return item;
  ByteSet& s = item.set;
  const int lower = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  switch (lower) {
    case 'a':
      s.AddRange('A', 'Z');
      s.AddRange('a', 'z');
      break;
    case 'c':
      s.AddRange(0, 31);
      s.Add(127);
      break;
    case 'd':
      s.AddRange('0', '9');
      break;
    case 'l':
      s.AddRange('a', 'z');
      break;
    case 'p':
      s.AddRange(33, 47);
      s.AddRange(58, 64);
      s.AddRange(91, 96);
      s.AddRange(123, 126);
      break;
    case 's':
      s.AddRange(9, 13);
      s.Add(32);
      break;
    case 'u':
      s.AddRange('A', 'Z');
      break;
    case 'w':
      s.AddRange('0', '9');
      s.AddRange('A', 'Z');
      s.AddRange('a', 'z');
      break;
    case 'x':
      s.AddRange('0', '9');
      s.AddRange('a', 'f');
      s.AddRange('A', 'F');
      break;
    case 'z':
      s.Add(0);
      break;
    default:
      // Any other byte after "%" stands for itself.
      s.Add(static_cast<unsigned char>(c));
      return item;
  }
  if (lower != c) s.Invert();  // upper-case letter: the complement
  return item;
}

// A range matches only between two plain bytes; any other end makes it match nothing.
ClassItem RangeItem(const ClassItem& begin, const ClassItem& end) {
  ClassItem item;
  if (begin.is_char && end.is_char && begin.ch <= end.ch) item.set.AddRange(begin.ch, end.ch);
  return item;
}

class Compiler {
 public:
  explicit Compiler(std::string_view pattern) : sc_(pattern) {}

  base::Result<Program> Run();

 private:
  base::Result<ClassItem> ParseClass(bool specials);
  base::Result<ClassItem> ParseClassSet();

  void Emit(OpCode op, int32_t operand1 = -1, int32_t operand2 = -1) {
    prog_.insts.push_back(Inst{op, Run::kNone, -1, operand1, operand2});
  }
  // Appends a one-byte element and remembers it as a quantifier's possible operand.
  void EmitSingle(const ClassItem& item) {
    prog_.classes.push_back(item.set);
    last_single_ = static_cast<int32_t>(prog_.insts.size());
    prog_.insts.push_back(
        Inst{OpCode::opClass, Run::kNone, static_cast<int32_t>(prog_.classes.size() - 1)});
  }
  void EmitRepeat(int quantifier);

  Scanner sc_;
  Program prog_;
  bool must_tail_ = false;
  int32_t next_capture_ = 2;
  std::vector<int32_t> open_captures_;  // start slots of the captures still open, innermost last
  // Index of the opClass of the current sequence's last element when that element is a single
  // class, else -1.
  int32_t last_single_ = -1;
};

base::Result<ClassItem> Compiler::ParseClass(bool specials) {
  const int c = sc_.Next();
  if (c == '%') return EscapeItem(sc_.Next());
  if (specials && c == '.') {
    ClassItem item;
    item.set.Invert();
    return item;
  }
  if (specials && c == '[') return ParseClassSet();
  if (c == kEOS) return ClassItem{};
  return CharItem(c);
}

base::Result<ClassItem> Compiler::ParseClassSet() {
  bool is_not = false;
  if (sc_.Peek() == '^') {
    sc_.Next();
    is_not = true;
  }
  // Members before the last are only ever unioned; the last may still become a range's start.
  ByteSet earlier;
  ClassItem last;
  bool has_member = false;
  for (;;) {
    bool range = false;
    for (;;) {
      const int c = sc_.Peek();
      if (c == kEOS) return base::Err(MakeError(sc_.pos(), "unexpected EOS"));
      if (c == '-' && has_member) {
        sc_.Next();
        range = true;  // several "-" in a row count as one
        continue;
      }
      if (c == ']' && has_member) {
        sc_.Next();
        if (range) {
          earlier.Union(last.set);
          last = CharItem('-');
        }
        earlier.Union(last.set);
        if (is_not) earlier.Invert();
        ClassItem result;
        result.set = earlier;
        return result;
      }
      ZUVI_ASSIGN_OR_RETURN(ClassItem item, ParseClass(false));
      if (range) {
        last = RangeItem(last, item);
      } else {
        if (has_member) earlier.Union(last.set);
        last = item;
      }
      has_member = true;
      break;
    }
  }
}

void Compiler::EmitRepeat(int quantifier) {
  const int32_t at = last_single_;
  const int32_t cls = prog_.insts[at].Class;
  prog_.insts.resize(at);
  switch (quantifier) {
    case '*':  // greedy, zero or more
      Emit(OpCode::opSplit, at + 1, at + 3);
      prog_.insts.push_back(Inst{OpCode::opClass, Run::kNone, cls});
      Emit(OpCode::opJump, at);
      break;
    case '+':  // greedy, one or more
      prog_.insts.push_back(Inst{OpCode::opClass, Run::kNone, cls});
      Emit(OpCode::opSplit, at, at + 2);
      break;
    case '-':  // lazy, zero or more
      Emit(OpCode::opSplit, at + 3, at + 1);
      prog_.insts.push_back(Inst{OpCode::opClass, Run::kNone, cls});
      Emit(OpCode::opJump, at);
      break;
    default:  // '?'
      Emit(OpCode::opSplit, at + 1, at + 2);
      prog_.insts.push_back(Inst{OpCode::opClass, Run::kNone, cls});
      break;
  }
  last_single_ = -1;
}

base::Result<Program> Compiler::Run() {
  prog_.insts.reserve(static_cast<std::size_t>(sc_.length()) + 3);
  Emit(OpCode::opSave, 0);
  if (sc_.Peek() == '^') {
    sc_.Next();
    prog_.must_head = true;
  }
  for (;;) {
    const int c = sc_.Peek();
    switch (c) {
      case kEOS:
        sc_.Next();
        if (!open_captures_.empty()) {
          return base::Err(MakeError(sc_.pos(), "unfinished capture"));
        }
        Emit(OpCode::opSave, 1);
        Emit(must_tail_ ? OpCode::opAcceptEnd : OpCode::opAccept);
        return std::move(prog_);
      case '$':
        sc_.Next();
        if (open_captures_.empty() && sc_.pos() == sc_.length() - 1) {
          must_tail_ = true;
        } else {
          EmitSingle(CharItem('$'));
        }
        break;
      case '%': {
        sc_.Save();
        sc_.Next();
        const int d = sc_.Peek();
        if (d == '0') return base::Err(MakeError(sc_.pos(), "invalid capture index"));
        if (d >= '1' && d <= '9') {
          sc_.Next();
          Emit(OpCode::opBackref, d - '0');
          last_single_ = -1;
        } else if (d == 'b') {
          sc_.Next();
          const int open = sc_.Next();
          const int close = sc_.Next();
          Emit(OpCode::opBalance, open, close);
          last_single_ = -1;
        } else {
          sc_.Restore();
          ZUVI_ASSIGN_OR_RETURN(ClassItem item, ParseClass(true));
          EmitSingle(item);
        }
        break;
      }
      case '(':
        sc_.Next();
        if (sc_.Peek() == ')') {
          sc_.Next();
          Emit(OpCode::opSavePos, next_capture_);
        } else {
          Emit(OpCode::opSave, next_capture_);
          open_captures_.push_back(next_capture_);
        }
        next_capture_ += 2;
        last_single_ = -1;
        break;
      case ')':
        if (open_captures_.empty()) return base::Err(MakeError(sc_.pos(), "invalid ')'"));
        sc_.Next();
        Emit(OpCode::opSave, open_captures_.back() + 1);
        open_captures_.pop_back();
        last_single_ = -1;
        break;
      case '*':
      case '+':
      case '-':
      case '?':
        sc_.Next();
        if (last_single_ >= 0) {
          EmitRepeat(c);
        } else {
          EmitSingle(CharItem(c));
        }
        break;
      case '.':
      case '[':
      case ']': {
        ZUVI_ASSIGN_OR_RETURN(ClassItem item, ParseClass(true));
        EmitSingle(item);
        break;
      }
      default:
        sc_.Next();
        EmitSingle(CharItem(c));
        break;
    }
  }
}

}  // namespace

base::Error MakeError(int pos, std::string message) {
  Error detail(pos, std::move(message));
  std::string text = detail.String();
  return base::Error(std::move(text)).WithDetail(std::make_shared<const Error>(std::move(detail)));
}

std::string Error::String() const {
  if (Pos == kPosNone) return Message;
  if (Pos == kPosEOS) return Message + " at EOS";
  return Message + " at " + std::to_string(Pos);
}

void ComputeFirstBytes(Program& prog) {
  // Every path from the start up to its first byte-consuming instruction; a path that can accept
  // or reach a back reference (which may be empty) before consuming leaves the set unknown.
  ByteSet first;
  std::vector<bool> seen(prog.insts.size(), false);
  std::vector<int32_t> todo = {0};
  while (!todo.empty()) {
    const int32_t pc = todo.back();
    todo.pop_back();
    if (seen[static_cast<std::size_t>(pc)]) continue;
    seen[static_cast<std::size_t>(pc)] = true;
    const Inst& in = prog.insts[static_cast<std::size_t>(pc)];
    switch (in.op) {
      case OpCode::opClass:
        first.Union(prog.classes[static_cast<std::size_t>(in.Class)]);
        break;
      case OpCode::opBalance:
        first.Add(static_cast<unsigned char>(in.Operand1));
        break;
      case OpCode::opSave:
      case OpCode::opSavePos:
        todo.push_back(pc + 1);
        break;
      case OpCode::opJump:
        todo.push_back(in.Operand1);
        break;
      case OpCode::opSplit:
        todo.push_back(in.Operand1);
        todo.push_back(in.Operand2);
        break;
      case OpCode::opAccept:
      case OpCode::opAcceptEnd:
      case OpCode::opBackref:
        prog.first_known = false;
        return;
    }
  }
  prog.first = first;
  prog.first_known = true;
}

void ComputeRuns(Program& prog) {
  auto& insts = prog.insts;
  const auto n = static_cast<int32_t>(insts.size());
  const auto is = [&](int32_t pc, OpCode op) {
    return pc < n && insts[static_cast<std::size_t>(pc)].op == op;
  };
  for (Inst& in : insts) in.run = Run::kNone;
  uint32_t slots = 0;
  for (int32_t pc = 0; pc < n; ++pc) {
    Inst& in = insts[static_cast<std::size_t>(pc)];
    switch (in.op) {
      case OpCode::opClass:
        if (is(pc + 1, OpCode::opSplit) && insts[static_cast<std::size_t>(pc) + 1].Operand1 == pc &&
            insts[static_cast<std::size_t>(pc) + 1].Operand2 == pc + 2) {
          in.run = Run::kPlus;
        }
        break;
      case OpCode::opSplit: {
        const bool loop = is(pc + 1, OpCode::opClass) && is(pc + 2, OpCode::opJump) &&
                          insts[static_cast<std::size_t>(pc) + 2].Operand1 == pc;
        if (loop && in.Operand1 == pc + 1 && in.Operand2 == pc + 3) in.run = Run::kStar;
        if (loop && in.Operand1 == pc + 3 && in.Operand2 == pc + 1) {
          insts[static_cast<std::size_t>(pc) + 1].run = Run::kLazy;
        }
        break;
      }
      case OpCode::opSave:
        slots = std::max(slots, static_cast<uint32_t>(in.Operand1) + 1);
        break;
      case OpCode::opSavePos:
        slots = std::max(slots, static_cast<uint32_t>(in.Operand1) + 2);
        break;
      default:
        break;
    }
  }
  prog.slot_count = slots;
}

base::Result<Program> CompilePattern(std::string_view pattern) {
  ZUVI_ASSIGN_OR_RETURN(Program prog, Compiler(pattern).Run());
  ComputeFirstBytes(prog);
  ComputeRuns(prog);
  return prog;
}

}  // namespace zuvi::luavm::pm
