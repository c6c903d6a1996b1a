#include "internal/luavm/ast/token.h"

#include <array>
#include <utility>

namespace zuvi::luavm::ast {
namespace {

constexpr std::array<std::string_view, UNARY - TAnd + 1> kKindNames = {
    "TAnd",    "TBreak",  "TDo",    "TElse",   "TElseIf", "TEnd", "TFalse",  "TFor",    "TFunction",
    "TIf",     "TIn",     "TLocal", "TNil",    "TNot",    "TOr",  "TReturn", "TRepeat", "TThen",
    "TTrue",   "TUntil",  "TWhile", "TGoto",   "TEqeq",   "TNeq", "TLte",    "TGte",    "T2Comma",
    "T3Comma", "T2Colon", "TIdent", "TNumber", "TString", "UNARY"};

constexpr std::array<std::pair<std::string_view, int>, 22> kKeywords = {{
    {"and", TAnd},           {"break", TBreak}, {"do", TDo},       {"else", TElse},
    {"elseif", TElseIf},     {"end", TEnd},     {"false", TFalse}, {"for", TFor},
    {"function", TFunction}, {"if", TIf},       {"in", TIn},       {"local", TLocal},
    {"nil", TNil},           {"not", TNot},     {"or", TOr},       {"return", TReturn},
    {"repeat", TRepeat},     {"then", TThen},   {"true", TTrue},   {"until", TUntil},
    {"while", TWhile},       {"goto", TGoto},
}};

}  // namespace

std::string TokenName(int type) {
  if (type >= TAnd && type <= UNARY) return std::string(kKindNames[type - TAnd]);
  return std::string(1, static_cast<char>(static_cast<unsigned char>(type & 0xFF)));
}

int KeywordKind(std::string_view text) {
  // 22 short words: a length check first keeps this cheaper than hashing.
  if (text.size() < 2 || text.size() > 8) return 0;
  for (const auto& [word, kind] : kKeywords) {
    if (word == text) return kind;
  }
  return 0;
}

std::string Token::String() const { return "<type:" + Name + ", str:" + Str + ">"; }

}  // namespace zuvi::luavm::ast
