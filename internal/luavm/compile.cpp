#include "internal/luavm/compile.h"

#include <fmt/format.h>

#include "internal/luavm/codegen.h"
#include "internal/luavm/parse/parse.h"

namespace zuvi::luavm {

std::string CompileError::String() const {
  return fmt::format("compile error near line({}) {}: {}", Line, SourceName, Message);
}

base::Result<std::shared_ptr<const FunctionProto>> Compile(const ast::StmtList& chunk,
                                                           std::string_view chunk_name,
                                                           const CompileOptions& options) {
  ast::ParList params;
  params.HasVargs = true;
  int last_line = chunk.empty() ? 0 : codegen::Eline(*chunk.back()) + 1;
  codegen::FuncContext ctx{std::string(chunk_name), nullptr};
  codegen::Compiler compiler(options);
  try {
    compiler.CompileFunction(ctx, codegen::FunctionBody{&params, &chunk, 0, last_line},
                             codegen::kEcNone0);
  } catch (const codegen::CompileAbort& abort) {
    auto detail =
        std::make_shared<CompileError>(abort.line, abort.message, std::string(chunk_name));
    base::Error err(detail->String());
    return base::Err(std::move(err).WithDetail(std::move(detail)));
  } catch (const codegen::InternalFault& fault) {
    return base::Err("luavm: internal compiler fault: " + fault.message);
  }
  return std::shared_ptr<const FunctionProto>(std::move(ctx.Proto));
}

base::Result<std::shared_ptr<const FunctionProto>> CompileSource(std::string_view source,
                                                                 std::string_view chunk_name,
                                                                 const CompileOptions& options) {
  ZUVI_ASSIGN_OR_RETURN(ast::StmtList chunk, parse::Parse(source, chunk_name));
  return Compile(chunk, chunk_name, options);
}

}  // namespace zuvi::luavm
