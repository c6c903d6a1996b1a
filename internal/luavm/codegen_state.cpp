// Per-function compiler state: code store, name pools, blocks, constants, labels and gotos.
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "internal/luavm/codegen.h"

namespace zuvi::luavm::codegen {
namespace {

constexpr const char* kRegisterOverflow = "register overflow(too many local variables)";

// The highest register an instruction writes or reads as a block, before it is encoded.
int RegisterSpan(int op, int a, int b, int c) {
  switch (op) {
    case OP_LOADNIL:
      return b;
    case OP_SELF:
      return a + 1;
    case OP_CALL:
      return a + c - 2;
    case OP_VARARG:
      return a + b - 1;
    default:
      return a;
  }
}

}  // namespace

CodeStore::CodeStore() {
  // Most functions are short; growth is amortised for the long ones.
  codes_.reserve(64);
  lines_.reserve(64);
  labels_.reserve(64);
}

void CodeStore::Add(Instruction inst, int line, int label) {
  size_t at = static_cast<size_t>(pc_);
  if (at < codes_.size()) {
    codes_[at] = inst;
    lines_[at] = line;
    labels_[at] = label;
  } else {
    codes_.push_back(inst);
    lines_.push_back(line);
    labels_.push_back(label);
  }
  ++pc_;
}

void CodeStore::AddABC(int op, int a, int b, int c, int line) {
  // A field that cannot hold its value would silently change the code: refuse instead. The
  // only values that can outgrow a field are registers handed out past the encoding's range.
  if (a < 0 || a > kMaxArgA || b < 0 || b > kMaxArgB || c < 0 || c > kMaxArgC ||
      RegisterSpan(op, a, b, c) > kMaxArgA) {
    throw CompileAbort{fail_line_, kRegisterOverflow};
  }
  Add(CreateABC(op, a, b, c), line);
}

void CodeStore::AddABx(int op, int a, int bx, int line) {
  if (a < 0 || a > kMaxArgA) throw CompileAbort{fail_line_, kRegisterOverflow};
  if (bx < 0 || bx > kMaxArgBx) throw CompileAbort{fail_line_, "too many constants"};
  Add(CreateABx(op, a, bx), line);
}

void CodeStore::AddASbx(int op, int a, int sbx, int line) {
  if (a < 0 || a > kMaxArgA) throw CompileAbort{fail_line_, kRegisterOverflow};
  if (sbx < -kMaxArgSbx || sbx > kMaxArgSbx + 1)
    throw CompileAbort{fail_line_, "too long to jump."};
  Add(CreateASbx(op, a, sbx), line);
}

void CodeStore::AddJump(int label, int line) { Add(CreateASbx(OP_JMP, 0, label), line, label); }

void CodeStore::PropagateKMV(int top, int* save, int* reg, int inc) {
  Instruction last = Last();
  if (GetArgA(last) >= top) {
    switch (GetOpCode(last)) {
      case OP_MOVE:
        Pop();
        *save = GetArgB(last);
        return;
      case OP_LOADK:
        if (GetArgBx(last) <= kMaxIndexRK) {
          Pop();
          *save = RKAsK(GetArgBx(last));
          return;
        }
        break;
      default:
        break;
    }
  }
  *save = *reg;
  *reg += inc;
}

void CodeStore::PropagateMV(int top, int* save, int* reg, int inc) {
  Instruction last = Last();
  if (GetArgA(last) >= top && GetOpCode(last) == OP_MOVE) {
    Pop();
    *save = GetArgB(last);
    return;
  }
  *save = *reg;
  *reg += inc;
}

int VarNamePool::Find(const std::string& name) const {
  for (size_t i = names.size(); i-- > 0;) {
    if (names[i] == name) return offset + static_cast<int>(i);
  }
  return -1;
}

int VarNamePool::Register(const std::string& name) {
  names.push_back(name);
  return offset + static_cast<int>(names.size()) - 1;
}

int VarNamePool::RegisterUnique(const std::string& name) {
  int index = Find(name);
  return index >= 0 ? index : Register(name);
}

FuncContext::FuncContext(std::string source_name, FuncContext* parent)
    : Proto(std::make_unique<FunctionProto>()), Parent(parent) {
  Proto->SourceName = std::move(source_name);
  Blocks.push_back(std::make_unique<CodeBlock>());
  Block = Blocks.back().get();
}

void FuncContext::Fail(int line, std::string message) const {
  throw CompileAbort{line, std::move(message)};
}

void FuncContext::SetRegTop(int top) {
  if (top > kMaxRegisters) Fail(Proto->LineDefined, "too many local variables");
  reg_top_ = top;
}

void FuncContext::EnterBlock(int break_label, int line_start, int last_line) {
  auto block = std::make_unique<CodeBlock>();
  block->LocalVars.offset = reg_top_;
  block->BreakLabel = break_label;
  block->Parent = Block;
  block->LineStart = line_start;
  block->LastLine = last_line;
  block->firstGotoIndex = gotos_count_;
  Block = block.get();
  Blocks.push_back(std::move(block));
}

int FuncContext::CloseUpvalues() {
  if (!Block->RefUpvalue) return -1;
  int a = Block->LocalVars.offset;
  Code.AddABC(OP_CLOSE, a, 0, 0, Block->LastLine);
  return a;
}

void FuncContext::EndScope() {
  for (int index : Block->dbg_locals)
    Proto->DbgLocals[static_cast<size_t>(index)].EndPc = Code.pc() - 1;
}

int FuncContext::LeaveBlock() {
  int closed = CloseUpvalues();
  EndScope();
  if (Block->Parent != nullptr) {
    ResolveCurrentBlockGotosWithParentBlock();
    Block = Block->Parent;
    reg_top_ = Block->LocalVars.LastIndex();
  }
  return closed;
}

int FuncContext::RegisterLocalVar(const std::string& name) {
  int reg = Block->LocalVars.Register(name);
  Proto->DbgLocals.push_back(DbgLocalInfo{name, Code.pc(), 0});
  Block->dbg_locals.push_back(static_cast<int>(Proto->DbgLocals.size()) - 1);
  SetRegTop(reg_top_ + 1);
  return reg;
}

int FuncContext::RegisterUpvalue(const std::string& name) {
  int index = Upvalues.Find(name);
  if (index >= 0) return index;
  // NumUpvalues is one byte: a 256th upvalue cannot be represented.
  if (static_cast<int>(Upvalues.names.size()) >= kMaxUpvalues) {
    Fail(Proto->LineDefined, "too many upvalues");
  }
  return Upvalues.Register(name);
}

std::pair<int, CodeBlock*> FuncContext::FindLocalVarAndBlock(const std::string& name) const {
  for (CodeBlock* block = Block; block != nullptr; block = block->Parent) {
    int reg = block->LocalVars.Find(name);
    if (reg >= 0) return {reg, block};
  }
  return {-1, nullptr};
}

int FuncContext::FindLocalVar(const std::string& name) const {
  return FindLocalVarAndBlock(name).first;
}

int FuncContext::LocalVarsCount(const CodeBlock* block) {
  int count = 0;
  for (; block != nullptr; block = block->Parent) {
    count += static_cast<int>(block->LocalVars.names.size());
  }
  return count;
}

int FuncContext::BlockLocalVarsCount() const { return LocalVarsCount(Block); }

int FuncContext::ConstIndex(const Constant& value) {
  auto append = [&]() {
    int index = static_cast<int>(Proto->Constants.size());
    Proto->Constants.push_back(value);
    if (index > kMaxArgBx) Fail(Proto->LineDefined, "too many constants");
    return index;
  };
  if (value.IsString()) {
    auto [it, inserted] = string_constants_.try_emplace(value.AsString(), 0);
    if (inserted) it->second = append();
    return it->second;
  }
  double d = value.AsNumber();
  // IEEE equality: a NaN never matches, and 0 and -0 share the entry of whichever came first.
  if (std::isnan(d)) return append();
  uint64_t key = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
  auto [it, inserted] = number_constants_.try_emplace(key, 0);
  if (inserted) it->second = append();
  return it->second;
}

int FuncContext::NewLabel() {
  label_pc_.push_back(0);
  return label_id_++;
}

void FuncContext::SetLabelPc(int label, int pc) { label_pc_[static_cast<size_t>(label)] = pc; }

int FuncContext::GetLabelPc(int label) const {
  if (label <= 0 || static_cast<size_t>(label) >= label_pc_.size()) return 0;
  return label_pc_[static_cast<size_t>(label)];
}

void FuncContext::ResolveGoto(GotoLabelDesc& jump, const GotoLabelDesc& label, int index) {
  if (jump.NumActiveLocalVars < label.NumActiveLocalVars) {
    const auto& names = Block->LocalVars.names;
    Fail(label.Line + 1, fmt::format("<goto {}> at line {} jumps into the scope of local '{}'",
                                     label.Name, jump.Line, names.empty() ? "" : names.back()));
  }
  Code.SetJumpLabel(jump.Pc, label.Id);
  unresolved_gotos_.erase(index);
}

bool FuncContext::FindLabel(CodeBlock* block, GotoLabelDesc& jump, int index) {
  auto it = block->labels.find(jump.Name);
  if (it == block->labels.end()) return false;
  const GotoLabelDesc& label = it->second;
  if (label.NumActiveLocalVars < jump.NumActiveLocalVars && block->RefUpvalue) {
    Code.SetA(jump.Pc - 1, label.NumActiveLocalVars);
  }
  ResolveGoto(jump, label, index);
  return true;
}

void FuncContext::ResolveForwardGoto(const GotoLabelDesc& label) {
  for (auto it = unresolved_gotos_.lower_bound(Block->firstGotoIndex);
       it != unresolved_gotos_.end();) {
    auto next = std::next(it);
    if (it->second.Name == label.Name) ResolveGoto(it->second, label, it->first);
    it = next;
  }
}

void FuncContext::ResolveCurrentBlockGotosWithParentBlock() {
  int outer = LocalVarsCount(Block->Parent);
  for (auto it = unresolved_gotos_.lower_bound(Block->firstGotoIndex);
       it != unresolved_gotos_.end();) {
    auto next = std::next(it);
    GotoLabelDesc& jump = it->second;
    if (outer < jump.NumActiveLocalVars) {
      if (Block->RefUpvalue) Code.SetA(jump.Pc - 1, outer);
      jump.NumActiveLocalVars = outer;
    }
    FindLabel(Block->Parent, jump, it->first);
    it = next;
  }
}

void FuncContext::AddLabelStmt(const std::string& name, int line, bool ends_block) {
  GotoLabelDesc desc{NewLabel(), name, Code.LastPC(), line, BlockLocalVarsCount()};
  auto [it, inserted] = Block->labels.try_emplace(name, desc);
  if (!inserted) {
    Fail(line + 1, fmt::format("label '{}' already defined on line {}", name, it->second.Line));
  }
  SetLabelPc(desc.Id, desc.Pc);
  if (ends_block) {
    // A label that ends its block is outside the scope of the block's own locals.
    it->second.NumActiveLocalVars -= static_cast<int>(Block->LocalVars.names.size());
  }
  ResolveForwardGoto(it->second);
}

void FuncContext::AddGoto(const std::string& name, int line) {
  int count = BlockLocalVarsCount();
  Code.AddABC(OP_CLOSE, count, 0, 0, line);
  Code.AddJump(0, line);
  int index = gotos_count_++;
  auto& jump = unresolved_gotos_[index] = GotoLabelDesc{-1, name, Code.LastPC(), line, count};
  FindLabel(Block, jump, index);
}

void FuncContext::CheckUnresolvedGoto() {
  if (unresolved_gotos_.empty()) return;
  const GotoLabelDesc& jump = unresolved_gotos_.begin()->second;
  Fail(Proto->LastLineDefined,
       fmt::format("no visible label '{}' for <goto> at line {}", jump.Name, jump.Line));
}

}  // namespace zuvi::luavm::codegen
