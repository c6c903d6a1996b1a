// Parse: the source bytes of one Lua chunk to its syntax tree.
//
// The accepted language is Lua 5.1 with `goto` and `::label::`. The first lexical or syntax error
// ends the parse; the returned base::Error's message is the error's printed form and the record
// itself is attached (err.As<parse::Error>()). Nesting deeper than kMaxNesting brackets or blocks,
// or a tree taller than kMaxTreeHeight, is refused with "chunk has too many syntax levels" so that
// neither this parser nor a later walk of the tree can exhaust the native stack.
//
// Thread safety: Parse shares no mutable state; concurrent calls are safe.
#pragma once

#include <string_view>

#include "base/error.h"
#include "internal/luavm/ast/ast.h"
#include "internal/luavm/parse/lexer.h"

namespace zuvi::luavm::parse {

inline constexpr int kMaxNesting = 200;
inline constexpr int kMaxTreeHeight = 1000;

// source is read only during the call; the tree owns copies of everything it needs.
base::Result<ast::StmtList> Parse(std::string_view source, std::string_view chunk_name);

}  // namespace zuvi::luavm::parse
