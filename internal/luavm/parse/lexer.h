// The Lua scanner: bytes of one chunk to tokens, with positions and lexical errors.
//
// Thread safety: a Scanner belongs to one parse on one thread; distinct scanners are independent.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "internal/luavm/ast/token.h"

namespace zuvi::luavm::parse {

// The one error record of the front end, for lexical and syntax errors alike.
// Attached to the base::Error that Parse returns, recovered with As<parse::Error>().
struct Error : base::ErrorDetail {
  Error() = default;
  Error(ast::Position pos, std::string message, std::string token)
      : Pos(std::move(pos)), Message(std::move(message)), Token(std::move(token)) {}

  ast::Position Pos;
  std::string Message;
  std::string Token;  // the offending text

  // "<src> line:<l>(column:<c>) near '<tok>':   <msg>\n", or "<src> at EOF:   <msg>\n".
  std::string String() const;
};

class Scanner {
 public:
  // source must outlive the scanner.
  Scanner(std::string_view source, std::string chunk_name);

  // The next byte (0..255), or -1 at end of input; CR and LF come back as 10 with the line counted.
  int Next();
  int Peek() const { return pos_ < src_.size() ? static_cast<unsigned char>(src_[pos_]) : -1; }
  // Counts one line break whose first byte c was just read, eating the other half of CR LF / LF CR.
  void Newline(int c);

  // Scans the next token into *token. On a lexical error returns false and fills *error.
  bool Scan(ast::Token* token, Error* error);

  Error MakeError(std::string token_text, std::string message) const;

  const ast::Position& pos() const { return pos_info_; }

 private:
  bool ScanNumber(int first, std::string* out, Error* error);
  bool ScanShortString(int quote, std::string* out, Error* error);
  // After the first '[' has been read. Fails with "invalid multiline string" or
  // "unterminated multiline string"; *out holds what was read so far either way.
  bool ScanLongBracket(std::string* out, Error* error);
  void SkipComment(Error* error, bool* ok);

  std::string_view src_;
  size_t pos_ = 0;
  ast::Position pos_info_;
};

}  // namespace zuvi::luavm::parse
