// Tokens and source positions of the Lua front end.
//
// Thread safety: plain values; the reserved-word table behind KeywordKind is immutable after static
// initialisation and may be read from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuvi::luavm::ast {

// Token kinds that are not a single byte. One-character tokens use their byte value; the end of
// input is kTEOF.
enum TokenKind : int {
  kTEOF = -1,
  TAnd = 57346,
  TBreak,
  TDo,
  TElse,
  TElseIf,
  TEnd,
  TFalse,
  TFor,
  TFunction,
  TIf,
  TIn,
  TLocal,
  TNil,
  TNot,
  TOr,
  TReturn,
  TRepeat,
  TThen,
  TTrue,
  TUntil,
  TWhile,
  TGoto,
  TEqeq,
  TNeq,
  TLte,
  TGte,
  T2Comma,
  T3Comma,
  T2Colon,
  TIdent,
  TNumber,
  TString,
  UNARY,
};

struct Position {
  std::string Source;
  int Line = 1;    // -1 once the end of input has been read
  int Column = 0;  // bytes read on the current line
};

struct Token {
  int Type = 0;
  std::string Name;
  std::string Str;
  Position Pos;

  // "<type:Name, str:Str>".
  std::string String() const;
};

// The printed name of a kind: "TAnd" ... "UNARY" for the kinds above, the byte itself otherwise.
std::string TokenName(int type);

// The kind of a reserved word, or 0 when text is not one.
int KeywordKind(std::string_view text);

}  // namespace zuvi::luavm::ast
