// The human-readable listing of a prototype.
#include <fmt/format.h>

#include "internal/luavm/proto.h"

namespace zuvi::luavm {
namespace {

void AppendListing(const FunctionProto& proto, int level, int index, std::string* out) {
  std::string indent(static_cast<size_t>(2 * (level - 1)), ' ');
  auto it = std::back_inserter(*out);
  fmt::format_to(it, "{}; function [{}] definition (level {})\n", indent, index, level);
  fmt::format_to(it, "{}; {} upvalues, {} params, {} stacks\n", indent, proto.NumUpvalues,
                 proto.NumParameters, proto.NumUsedRegisters);
  for (size_t k = 0; k < proto.DbgLocals.size(); ++k) {
    fmt::format_to(it, "{}.local {} ; {}\n", indent, proto.DbgLocals[k].Name, k);
  }
  for (size_t k = 0; k < proto.DbgUpvalues.size(); ++k) {
    fmt::format_to(it, "{}.upvalue {} ; {}\n", indent, proto.DbgUpvalues[k], k);
  }
  for (size_t k = 0; k < proto.Constants.size(); ++k) {
    fmt::format_to(it, "{}.const {} ; {}\n", indent, proto.Constants[k].Text(), k);
  }
  out->push_back('\n');
  size_t nested = 0;
  for (size_t k = 0; k < proto.Code.size(); ++k) {
    Instruction inst = proto.Code[k];
    if (GetOpCode(inst) == OP_CLOSURE && nested < proto.FunctionPrototypes.size()) {
      out->push_back('\n');
      AppendListing(*proto.FunctionPrototypes[nested], level + 1, static_cast<int>(nested), out);
      ++nested;
      out->push_back('\n');
    }
    int line = k < proto.DbgSourcePositions.size() ? proto.DbgSourcePositions[k] : 0;
    fmt::format_to(it, "{}[{:03d}] {} (line:{})\n", indent, k + 1, OpToString(inst), line);
  }
  fmt::format_to(it, "{}; end of function\n", indent);
}

}  // namespace

std::string FunctionProto::String() const {
  std::string out;
  AppendListing(*this, 1, 0, &out);
  return out;
}

std::pair<std::string, bool> FunctionProto::LocalName(int n, int pc) const {
  int active = 0;
  for (const DbgLocalInfo& local : DbgLocals) {
    if (local.StartPc >= pc) break;
    if (pc < local.EndPc && ++active == n) return {local.Name, true};
  }
  return {"", false};
}

}  // namespace zuvi::luavm
