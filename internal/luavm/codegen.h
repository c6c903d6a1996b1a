// Private to the code generator: the per-function compiler state and the compiler itself.
//
// Thread safety: one Compiler serves one Compile call on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/luavm/ast/ast.h"
#include "internal/luavm/compile.h"
#include "internal/luavm/proto.h"

namespace zuvi::luavm::codegen {

// Thrown inside the compiler only; Compile turns it into an error value.
struct CompileAbort {
  int line;
  std::string message;
};
// An internal fault (a tree the parser cannot produce).
struct InternalFault {
  std::string message;
};

inline constexpr int kMaxRegisters = 200;
inline constexpr int kNoRegister = 256;
inline constexpr int kMaxUpvalues = 255;

// Instruction words of one function. Words at pc and above are dead (left by Pop) and are
// overwritten by the next emission. Jumps carry a label id until the final pass; it is kept beside
// the word as well as in sBx, so ids that do not fit the field still resolve.
class CodeStore {
 public:
  CodeStore();

  void Add(Instruction inst, int line, int label = 0);
  void AddABC(int op, int a, int b, int c, int line);
  void AddABx(int op, int a, int bx, int line);
  void AddASbx(int op, int a, int sbx, int line);
  void AddJump(int label, int line);
  void AddLoadNil(int a, int b, int line) { AddABC(OP_LOADNIL, a, b, 0, line); }

  void SetOpCode(int pc, int op) { codes_[pc] = luavm::SetOpCode(codes_[pc], op); }
  void SetA(int pc, int v) { codes_[pc] = SetArgA(codes_[pc], v); }
  void SetB(int pc, int v) { codes_[pc] = SetArgB(codes_[pc], v); }
  void SetC(int pc, int v) { codes_[pc] = SetArgC(codes_[pc], v); }
  void SetSbx(int pc, int v) { codes_[pc] = SetArgSbx(codes_[pc], v); }
  void SetJumpLabel(int pc, int label) {
    labels_[pc] = label;
    SetSbx(pc, label);
  }
  int JumpLabel(int pc) const { return labels_[pc]; }

  Instruction At(int pc) const { return codes_[pc]; }
  int pc() const { return pc_; }
  int LastPC() const { return pc_ - 1; }
  Instruction Last() const { return pc_ == 0 ? 0xFFFFFFFFu : codes_[pc_ - 1]; }
  void Pop() { --pc_; }

  // The line reported by encoding failures (the function's first line).
  void set_fail_line(int line) { fail_line_ = line; }

  std::span<const Instruction> List() const { return {codes_.data(), static_cast<size_t>(pc_)}; }
  std::span<const int> PosList() const { return {lines_.data(), static_cast<size_t>(pc_)}; }

  // The move-elimination peepholes: when the last word moves a register (or, for KMV, loads a
  // small constant) into a temporary at or above top, drop it and use its source as the operand.
  void PropagateKMV(int top, int* save, int* reg, int inc);
  void PropagateMV(int top, int* save, int* reg, int inc);

 private:
  std::vector<Instruction> codes_;
  std::vector<int> lines_;
  std::vector<int> labels_;
  int pc_ = 0;
  int fail_line_ = 0;
};

// Names numbered from an offset: a block's locals (numbers are registers) or a function's upvalue
// names (offset 0, numbers are upvalue indexes).
struct VarNamePool {
  std::vector<std::string> names;
  int offset = 0;

  int LastIndex() const { return offset + static_cast<int>(names.size()); }
  int Find(const std::string& name) const;
  int Register(const std::string& name);
  int RegisterUnique(const std::string& name);
};

struct GotoLabelDesc {
  int Id = -1;
  std::string Name;
  int Pc = 0;
  int Line = 0;
  int NumActiveLocalVars = 0;
};

struct CodeBlock {
  VarNamePool LocalVars;
  std::vector<int> dbg_locals;  // index in DbgLocals of each local, in pool order
  int BreakLabel = 0;
  CodeBlock* Parent = nullptr;
  bool RefUpvalue = false;
  int LineStart = 0;
  int LastLine = 0;
  std::unordered_map<std::string, GotoLabelDesc> labels;
  int firstGotoIndex = 0;
};

class FuncContext {
 public:
  FuncContext(std::string source_name, FuncContext* parent);

  std::unique_ptr<FunctionProto> Proto;
  CodeStore Code;
  FuncContext* Parent;
  VarNamePool Upvalues;
  CodeBlock* Block;
  std::vector<std::unique_ptr<CodeBlock>> Blocks;
  bool has_vararg = false;

  int RegTop() const { return reg_top_; }
  void SetRegTop(int top);

  void EnterBlock(int break_label, int line_start, int last_line);
  int LeaveBlock();
  int CloseUpvalues();
  void EndScope();
  int RegisterLocalVar(const std::string& name);
  int RegisterUpvalue(const std::string& name);
  int FindLocalVar(const std::string& name) const;
  // The register of a visible local and the block holding it; (-1, nullptr) when absent.
  std::pair<int, CodeBlock*> FindLocalVarAndBlock(const std::string& name) const;
  int BlockLocalVarsCount() const;

  int ConstIndex(const Constant& value);

  int NewLabel();
  void SetLabelPc(int label, int pc);
  int GetLabelPc(int label) const;

  void AddLabelStmt(const std::string& name, int line, bool ends_block);
  void AddGoto(const std::string& name, int line);
  void CheckUnresolvedGoto();

  [[noreturn]] void Fail(int line, std::string message) const;

 private:
  static int LocalVarsCount(const CodeBlock* block);
  void ResolveGoto(GotoLabelDesc& jump, const GotoLabelDesc& label, int index);
  bool FindLabel(CodeBlock* block, GotoLabelDesc& jump, int index);
  void ResolveForwardGoto(const GotoLabelDesc& label);
  void ResolveCurrentBlockGotosWithParentBlock();

  int reg_top_ = 0;
  int label_id_ = 1;
  std::vector<int> label_pc_{0};
  int gotos_count_ = 0;
  std::map<int, GotoLabelDesc> unresolved_gotos_;
  std::unordered_map<uint64_t, int> number_constants_;
  std::unordered_map<std::string, int> string_constants_;
};

enum ExpContextType { kEcGlobal, kEcUpvalue, kEcLocal, kEcTable, kEcVararg, kEcMethod, kEcNone };

struct ExpContext {
  int ctype = kEcNone;
  int reg = kNoRegister;
  int varargopt = 0;
};

inline constexpr ExpContext kEcNone0{kEcNone, kNoRegister, 0};
inline constexpr ExpContext kEcNoneM1{kEcNone, kNoRegister, -1};
inline constexpr ExpContext kEcNoneM2{kEcNone, kNoRegister, -2};
inline constexpr ExpContext kEcMethod0{kEcMethod, kNoRegister, 0};

struct AssignContext {
  ExpContext ec;
  int keyrk = 0;
  int valuerk = 0;
  bool keyks = false;
  bool needmove = false;
  bool took_register = false;
};

// The pieces of a function body the compiler needs (the main chunk has no node of its own).
struct FunctionBody {
  const ast::ParList* params;
  const ast::StmtList* stmts;
  int line;
  int last_line;
};

class Compiler {
 public:
  explicit Compiler(const CompileOptions& options) : options_(options) {}

  void CompileFunction(FuncContext& ctx, const FunctionBody& body, const ExpContext& ec);

 private:
  // Statements.
  void CompileChunk(FuncContext& ctx, const ast::StmtList& stmts, bool until_follows);
  void CompileBlock(FuncContext& ctx, const ast::StmtList& stmts);
  void CompileStmt(FuncContext& ctx, const ast::Stmt& stmt, bool ends_block);
  void CompileLocalAssignStmt(FuncContext& ctx, const ast::LocalAssignStmt& stmt);
  void CompileRegAssignment(FuncContext& ctx, int nvars, const ast::ExprList& exprs, int reg,
                            int line);
  void CompileAssign(FuncContext& ctx, std::span<const ast::Expr* const> lhs,
                     std::span<const ast::Expr* const> rhs);
  void CompileFuncDefStmt(FuncContext& ctx, const ast::FuncDefStmt& stmt);
  void CompileReturnStmt(FuncContext& ctx, const ast::ReturnStmt& stmt);
  void CompileNumberForStmt(FuncContext& ctx, const ast::NumberForStmt& stmt);
  void CompileGenericForStmt(FuncContext& ctx, const ast::GenericForStmt& stmt);
  void CompileBreakStmt(FuncContext& ctx, const ast::BreakStmt& stmt);
  void CompileIfStmt(FuncContext& ctx, const ast::IfStmt& stmt);
  void CompileWhileStmt(FuncContext& ctx, const ast::WhileStmt& stmt);
  void CompileRepeatStmt(FuncContext& ctx, const ast::RepeatStmt& stmt);

  // Expressions.
  int CompileExpr(FuncContext& ctx, int reg, const ast::Expr& expr, const ExpContext& ec);
  void CompileExprWithKMVPropagation(FuncContext& ctx, const ast::Expr& expr, int* reg, int* save);
  void CompileExprWithMVPropagation(FuncContext& ctx, const ast::Expr& expr, int* reg, int* save);
  int LoadRk(FuncContext& ctx, int* reg, const ast::Expr& expr, const Constant& cnst);
  int CompileConstant(FuncContext& ctx, int t, double value, int line);
  int CompileComma3(FuncContext& ctx, int reg, const ast::Comma3Expr& expr, const ExpContext& ec);
  int CompileClosure(FuncContext& ctx, int reg, const ast::FunctionExpr& expr,
                     const ExpContext& ec);
  int CompileTableExpr(FuncContext& ctx, int reg, const ast::TableExpr& expr, const ExpContext& ec);
  void EmitSetList(FuncContext& ctx, int a, int b, int batch, int line);
  int CompileFuncCallExpr(FuncContext& ctx, int reg, const ast::FuncCallExpr& expr,
                          const ExpContext& ec);
  int CompileArithmeticOpExpr(FuncContext& ctx, int reg, const ast::ArithmeticOpExpr& expr,
                              const ExpContext& ec);
  int CompileStringConcatOpExpr(FuncContext& ctx, int reg, const ast::StringConcatOpExpr& expr,
                                const ExpContext& ec);
  int CompileUnaryOpExpr(FuncContext& ctx, int reg, const ast::Expr& expr, const ExpContext& ec);

  // Conditions and logical values.
  struct LogicalLabels {
    int end;
    int t;
    int f;
    bool flag = false;
  };
  void CompileBranchCondition(FuncContext& ctx, int reg, const ast::Expr& expr, int then_label,
                              int else_label, bool invert);
  void CompileRelationalOpExprAux(FuncContext& ctx, int reg, const ast::RelationalOpExpr& expr,
                                  int flag, int label);
  int CompileRelationalOpExpr(FuncContext& ctx, int reg, const ast::RelationalOpExpr& expr,
                              const ExpContext& ec);
  int CompileLogicalOpExpr(FuncContext& ctx, int reg, const ast::LogicalOpExpr& expr,
                           const ExpContext& ec);
  void CompileLogicalOpExprAux(FuncContext& ctx, int reg, const ast::Expr& expr,
                               const ExpContext& ec, int then_label, int else_label, bool invert,
                               LogicalLabels& lb);

  void PatchCode(FuncContext& ctx);

  CompileOptions options_;
};

// Helpers shared by the compiler files.
int SaveReg(const ExpContext& ec, int reg);
bool IsVarArgOrFuncCall(const ast::Expr& expr);
int Eline(const ast::Node& node);
// 0 global, 1 upvalue, 2 local.
int GetIdentRefType(const FuncContext& ctx, const std::string& name);
// The numeric value of a constant arithmetic expression, folded as the interpreter would compute
// it; std::nullopt when it is not constant.
std::optional<double> ConstFold(const ast::Expr& expr);
double LuaModulo(double a, double b);

}  // namespace zuvi::luavm::codegen
