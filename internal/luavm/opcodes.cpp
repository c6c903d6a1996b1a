#include "internal/luavm/opcodes.h"

#include <fmt/format.h>

#include <array>

namespace zuvi::luavm {
namespace {

struct OpInfo {
  const char* name;
  OpFormat format;
};

constexpr std::array<OpInfo, kNumOpCodes> kOps = {{
    {"MOVE", OpFormat::kABC},       {"MOVEN", OpFormat::kABC},    {"LOADK", OpFormat::kABx},
    {"LOADBOOL", OpFormat::kABC},   {"LOADNIL", OpFormat::kABC},  {"GETUPVAL", OpFormat::kABC},
    {"GETGLOBAL", OpFormat::kABx},  {"GETTABLE", OpFormat::kABC}, {"GETTABLEKS", OpFormat::kABC},
    {"SETGLOBAL", OpFormat::kABx},  {"SETUPVAL", OpFormat::kABC}, {"SETTABLE", OpFormat::kABC},
    {"SETTABLEKS", OpFormat::kABC}, {"NEWTABLE", OpFormat::kABC}, {"SELF", OpFormat::kABC},
    {"ADD", OpFormat::kABC},        {"SUB", OpFormat::kABC},      {"MUL", OpFormat::kABC},
    {"DIV", OpFormat::kABC},        {"MOD", OpFormat::kABC},      {"POW", OpFormat::kABC},
    {"UNM", OpFormat::kABC},        {"NOT", OpFormat::kABC},      {"LEN", OpFormat::kABC},
    {"CONCAT", OpFormat::kABC},     {"JMP", OpFormat::kASbx},     {"EQ", OpFormat::kABC},
    {"LT", OpFormat::kABC},         {"LE", OpFormat::kABC},       {"TEST", OpFormat::kABC},
    {"TESTSET", OpFormat::kABC},    {"CALL", OpFormat::kABC},     {"TAILCALL", OpFormat::kABC},
    {"RETURN", OpFormat::kABC},     {"FORLOOP", OpFormat::kASbx}, {"FORPREP", OpFormat::kASbx},
    {"TFORLOOP", OpFormat::kABC},   {"SETLIST", OpFormat::kABC},  {"CLOSE", OpFormat::kABC},
    {"CLOSURE", OpFormat::kABx},    {"VARARG", OpFormat::kABC},   {"NOP", OpFormat::kASbx},
}};

}  // namespace

const char* OpName(int op) { return kOps[static_cast<size_t>(op)].name; }
OpFormat OpFormatOf(int op) { return kOps[static_cast<size_t>(op)].format; }

std::string OpToString(Instruction inst) {
  int op = GetOpCode(inst);
  if (op >= kNumOpCodes) return "";
  int a = GetArgA(inst), b = GetArgB(inst), c = GetArgC(inst), bx = GetArgBx(inst),
      sbx = GetArgSbx(inst);
  std::string s;
  switch (OpFormatOf(op)) {
    case OpFormat::kABC:
      s = fmt::format("{}      |  {}, {}, {}", OpName(op), a, b, c);
      break;
    case OpFormat::kABx:
      s = fmt::format("{}      |  {}, {}", OpName(op), a, bx);
      break;
    case OpFormat::kASbx:
      s = fmt::format("{}      |  {}, {}", OpName(op), a, sbx);
      break;
  }
  auto out = std::back_inserter(s);
  switch (op) {
    case OP_MOVE:
      fmt::format_to(out, "; R({}) := R({})", a, b);
      break;
    case OP_MOVEN:
      fmt::format_to(out, "; R({}) := R({}); followed by {} MOVE ops", a, b, c);
      break;
    case OP_LOADK:
      fmt::format_to(out, "; R({}) := Kst({})", a, bx);
      break;
    case OP_LOADBOOL:
      fmt::format_to(out, "; R({}) := (Bool){}; if ({}) pc++", a, b, c);
      break;
    case OP_LOADNIL:
      fmt::format_to(out, "; R({}) := ... := R({}) := nil", a, b);
      break;
    case OP_GETUPVAL:
      fmt::format_to(out, "; R({}) := UpValue[{}]", a, b);
      break;
    case OP_GETGLOBAL:
      fmt::format_to(out, "; R({}) := Gbl[Kst({})]", a, bx);
      break;
    case OP_GETTABLE:
      fmt::format_to(out, "; R({}) := R({})[RK({})]", a, b, c);
      break;
    case OP_GETTABLEKS:
      fmt::format_to(out, "; R({}) := R({})[RK({})] ; RK({}) is constant string", a, b, c, c);
      break;
    case OP_SETGLOBAL:
      fmt::format_to(out, "; Gbl[Kst({})] := R({})", bx, a);
      break;
    case OP_SETUPVAL:
      fmt::format_to(out, "; UpValue[{}] := R({})", b, a);
      break;
    case OP_SETTABLE:
      fmt::format_to(out, "; R({})[RK({})] := RK({})", a, b, c);
      break;
    case OP_SETTABLEKS:
      fmt::format_to(out, "; R({})[RK({})] := RK({}) ; RK({}) is constant string", a, b, c, b);
      break;
    case OP_NEWTABLE:
      fmt::format_to(out, "; R({}) := {{}} (size = BC)", a);
      break;
    case OP_SELF:
      fmt::format_to(out, "; R({}+1) := R({}); R({}) := R({})[RK({})]", a, b, a, b, c);
      break;
    case OP_ADD:
      fmt::format_to(out, "; R({}) := RK({}) + RK({})", a, b, c);
      break;
    case OP_SUB:
      fmt::format_to(out, "; R({}) := RK({}) - RK({})", a, b, c);
      break;
    case OP_MUL:
      fmt::format_to(out, "; R({}) := RK({}) * RK({})", a, b, c);
      break;
    case OP_DIV:
      fmt::format_to(out, "; R({}) := RK({}) / RK({})", a, b, c);
      break;
    case OP_MOD:
      fmt::format_to(out, "; R({}) := RK({}) % RK({})", a, b, c);
      break;
    case OP_POW:
      fmt::format_to(out, "; R({}) := RK({}) ^ RK({})", a, b, c);
      break;
    case OP_UNM:
      fmt::format_to(out, "; R({}) := -R({})", a, b);
      break;
    case OP_NOT:
      fmt::format_to(out, "; R({}) := not R({})", a, b);
      break;
    case OP_LEN:
      fmt::format_to(out, "; R({}) := length of R({})", a, b);
      break;
    case OP_CONCAT:
      fmt::format_to(out, "; R({}) := R({}).. ... ..R({})", a, b, c);
      break;
    case OP_JMP:
      fmt::format_to(out, "; pc+={}", sbx);
      break;
    case OP_EQ:
      fmt::format_to(out, "; if ((RK({}) == RK({})) ~= {}) then pc++", b, c, a);
      break;
    case OP_LT:
      fmt::format_to(out, "; if ((RK({}) <  RK({})) ~= {}) then pc++", b, c, a);
      break;
    case OP_LE:
      fmt::format_to(out, "; if ((RK({}) <= RK({})) ~= {}) then pc++", b, c, a);
      break;
    case OP_TEST:
      fmt::format_to(out, "; if not (R({}) <=> {}) then pc++", a, c);
      break;
    case OP_TESTSET:
      fmt::format_to(out, "; if (R({}) <=> {}) then R({}) := R({}) else pc++", b, c, a, b);
      break;
    case OP_CALL:
      fmt::format_to(out, "; R({}) ... R({}+{}-2) := R({})(R({}+1) ... R({}+{}-1))", a, a, c, a, a,
                     a, b);
      break;
    case OP_TAILCALL:
      fmt::format_to(out, "; return R({})(R({}+1) ... R({}+{}-1))", a, a, a, b);
      break;
    case OP_RETURN:
      fmt::format_to(out, "; return R({}) ... R({}+{}-2)", a, a, b);
      break;
    case OP_FORLOOP:
      fmt::format_to(out, "; R({})+=R({}+2); if R({}) <?= R({}+1) then {{ pc+={}; R({}+3)=R({}) }}",
                     a, a, a, a, sbx, a, a);
      break;
    case OP_FORPREP:
      fmt::format_to(out, "; R({})-=R({}+2); pc+={}", a, a, sbx);
      break;
    case OP_TFORLOOP:
      fmt::format_to(
          out,
          "; R({}+3) ... R({}+3+{}) := R({})(R({}+1) R({}+2)); if R({}+3) ~= nil then {{ "
          "pc++; R({}+2)=R({}+3); }}",
          a, a, c, a, a, a, a, a, a);
      break;
    case OP_SETLIST:
      fmt::format_to(out, "; R({})[({}-1)*FPF+i] := R({}+i) 1 <= i <= {}", a, c, a, b);
      break;
    case OP_CLOSE:
      fmt::format_to(out, "; close all variables in the stack up to (>=) R({})", a);
      break;
    case OP_CLOSURE:
      fmt::format_to(out, "; R({}) := closure(KPROTO[{}] R({}) ... R({}+n))", a, bx, a, a);
      break;
    case OP_VARARG:
      fmt::format_to(out, ";  R({}) R({}+1) ... R({}+{}-1) = vararg", a, a, a, b);
      break;
    default:
      break;  // NOP: the header alone
  }
  return s;
}

int IntToFloatingByte(int x) {
  if (x < 8) return x;
  int e = 0;
  while (x >= 16) {
    x = (x + 1) / 2;
    ++e;
  }
  return ((e + 1) << 3) | (x - 8);
}

}  // namespace zuvi::luavm
