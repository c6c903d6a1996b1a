#include "internal/luavm/parse/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::luavm::parse {
namespace {

// Scans the whole source; each token as "Name:Str@line:col", then "ERR <printed error>" when
// scanning fails.
std::vector<std::string> Tokens(std::string_view source) {
  Scanner scanner(source, "src");
  std::vector<std::string> out;
  for (;;) {
    ast::Token tok;
    Error err;
    if (!scanner.Scan(&tok, &err)) {
      out.push_back("ERR " + err.String());
      return out;
    }
    if (tok.Type == ast::kTEOF) return out;
    out.push_back(tok.Name + ":" + tok.Str + "@" + std::to_string(tok.Pos.Line) + ":" +
                  std::to_string(tok.Pos.Column));
  }
}

struct Case {
  std::string source;
  std::vector<std::string> tokens;
};

TEST(LexerTest, ScansTokensWithPositions) {
  const std::vector<Case> cases = {
      {"", {}},
      {"x", {"TIdent:x@1:1"}},
      {"a.b", {"TIdent:a@1:1", ".:@1:2", "TIdent:b@1:3"}},
      {"a..b ...", {"TIdent:a@1:1", "T2Comma:..@1:2", "TIdent:b@1:4", "T3Comma:...@1:6"}},
      {"== ~= <= >= :: < > = :",
       {"TEqeq:==@1:1", "TNeq:~=@1:4", "TLte:<=@1:7", "TGte:>=@1:10", "T2Colon:::@1:13", "<:<@1:16",
        ">:>@1:18", "=:=@1:20", ":::@1:22"}},
      {"and goto While", {"TAnd:and@1:1", "TGoto:goto@1:5", "TIdent:While@1:10"}},
      {"a\r\nb\n\rc\rd\ne\r\rf",
       {"TIdent:a@1:1", "TIdent:b@2:1", "TIdent:c@3:1", "TIdent:d@4:1", "TIdent:e@5:1",
        "TIdent:f@7:1"}},
      {"\tx", {"TIdent:x@1:2"}},
      {"1..2", {"TNumber:1.@1:1", "TNumber:.2@1:3"}},
      {".5.3 3x", {"TNumber:.5.3@1:1", "TNumber:3@1:6", "TIdent:x@1:7"}},
      {"0x1.5", {"TNumber:0x1@1:1", "TNumber:.5@1:4"}},
      {"0xFF 05 007 0010 1e5 1E+5",
       {"TNumber:0xFF@1:1", "TNumber:5@1:6", "TNumber:07@1:9", "TNumber:010@1:13",
        "TNumber:1e5@1:18", "TNumber:1E+5@1:22"}},
      {"1e x", {"TNumber:1e @1:1", "TIdent:x@1:4"}},
      {R"("\65\066\0677" '\256' "\q\z" "a\
b")",
       {"TString:ABC7@1:1", std::string("TString:") + '\0' + "@1:16", "TString:qz@1:23",
        "TString:a\nb@1:30"}},
      {"'\\n\\t\\\\\\''", {"TString:\n\t\\'@1:1"}},
      {"[[\nx]] [==[a]]b]==] [[]=]]", {"TString:x@1:1", "TString:a]]b@2:5", "TString:]=@2:18"}},
      {"x --comment\ny --[[ long\ncomment ]] z --[==[ ]] ]==] w",
       {"TIdent:x@1:1", "TIdent:y@2:1", "TIdent:z@3:12", "TIdent:w@3:29"}},
      {"--[ line\nx", {"TIdent:x@2:1"}},
      {"# % ( ) * + , / ; ] ^ { } - [",
       {"#:#@1:1", "%:%@1:3", "(:(@1:5", "):)@1:7", "*:*@1:9", "+:+@1:11", ",:,@1:13", "/:/@1:15",
        ";:;@1:17", "]:]@1:19", "^:^@1:21", "{:{@1:23", "}:}@1:25", "-:-@1:27", "[:[@1:29"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.source), c.tokens) << c.source;
  }
}

TEST(LexerTest, ReportsLexicalErrors) {
  const std::vector<Case> cases = {
      {"x !", {"TIdent:x@1:1", "ERR src line:1(column:3) near '!':   Invalid token\n"}},
      {"\v", {"ERR src line:1(column:1) near '\v':   Invalid token\n"}},
      {"@", {"ERR src line:1(column:1) near '@':   Invalid token\n"}},
      {"\xC3\xA9", {"ERR src line:1(column:1) near '\xC3':   Invalid token\n"}},
      {"a ~ b", {"TIdent:a@1:1", "ERR src line:1(column:3) near '~':   Invalid '~' token\n"}},
      {"'abc\nx'", {"ERR src line:2(column:0) near 'abc':   unterminated string\n"}},
      {"'abc", {"ERR src at EOF:   unterminated string\n"}},
      {"0x ", {"ERR src line:1(column:2) near '0x':   illegal hexadecimal number\n"}},
      {"[=x", {"ERR src line:1(column:3) near 'x':   invalid multiline string\n"}},
      {"[[abc", {"ERR src at EOF:   unterminated multiline string\n"}},
      {"--[[never closed", {"ERR src at EOF:   invalid multiline comment\n"}},
      {"--[=x\n", {"ERR src line:1(column:5) near '':   invalid multiline comment\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.source), c.tokens) << c.source;
  }
}

TEST(LexerTest, EndOfInputMovesPositionToEof) {
  Scanner scanner("x", "src");
  ast::Token tok;
  Error err;
  ASSERT_TRUE(scanner.Scan(&tok, &err));
  EXPECT_EQ(tok.String(), "<type:TIdent, str:x>");
  ASSERT_TRUE(scanner.Scan(&tok, &err));
  EXPECT_EQ(tok.Type, ast::kTEOF);
  EXPECT_EQ(scanner.pos().Line, -1);
  EXPECT_EQ(scanner.pos().Column, 0);
}

}  // namespace
}  // namespace zuvi::luavm::parse
