// Compile: a Lua syntax tree (or source) to a FunctionProto.
//
// Errors are values: a compile error's message is "compile error near line(N) <chunk>: <text>"
// with a CompileError record attached (err.As<CompileError>()); CompileSource also returns the
// parser's errors (err.As<parse::Error>()).
//
// Thread safety: Compile shares no mutable state; concurrent calls are safe. The returned
// prototype is immutable and may be shared across threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/luavm/ast/ast.h"
#include "internal/luavm/proto.h"

namespace zuvi::luavm {

struct CompileOptions {
  // Functions with `...` get the compatibility `arg` table (IsVarArg flags 1 and 4).
  bool vararg_compat = true;
};

struct CompileError : base::ErrorDetail {
  CompileError(int line, std::string message, std::string source_name)
      : Line(line), Message(std::move(message)), SourceName(std::move(source_name)) {}

  int Line;
  std::string Message;
  std::string SourceName;

  std::string String() const;
};

// chunk is read only during the call. The code generator walks the tree recursively, so the tree
// must be one parse::Parse built (whose height it bounds), not a hand-made deeper one.
base::Result<std::shared_ptr<const FunctionProto>> Compile(const ast::StmtList& chunk,
                                                           std::string_view chunk_name,
                                                           const CompileOptions& options = {});

// Parse then Compile.
base::Result<std::shared_ptr<const FunctionProto>> CompileSource(
    std::string_view source, std::string_view chunk_name, const CompileOptions& options = {});

}  // namespace zuvi::luavm
