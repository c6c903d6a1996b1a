#include "internal/luavm/parse/lexer.h"

#include <fmt/format.h>

#include <utility>

namespace zuvi::luavm::parse {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameByte(int c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

}  // namespace

std::string Error::String() const {
  if (Pos.Line == -1) return fmt::format("{} at EOF:   {}\n", Pos.Source, Message);
  return fmt::format("{} line:{}(column:{}) near '{}':   {}\n", Pos.Source, Pos.Line, Pos.Column,
                     Token, Message);
}

Scanner::Scanner(std::string_view source, std::string chunk_name) : src_(source) {
  pos_info_.Source = std::move(chunk_name);
}

int Scanner::Next() {
  if (pos_ >= src_.size()) {
    pos_info_.Line = -1;
    pos_info_.Column = 0;
    return -1;
  }
  int c = static_cast<unsigned char>(src_[pos_++]);
  if (c == '\r' || c == '\n') {
    Newline(c);
    return '\n';
  }
  ++pos_info_.Column;
  return c;
}

void Scanner::Newline(int c) {
  if (c < 0) return;
  ++pos_info_.Line;
  pos_info_.Column = 0;
  int next = Peek();
  if ((c == '\n' && next == '\r') || (c == '\r' && next == '\n')) ++pos_;
}

Error Scanner::MakeError(std::string token_text, std::string message) const {
  return Error(pos_info_, std::move(message), std::move(token_text));
}

bool Scanner::ScanNumber(int first, std::string* out, Error* error) {
  if (first == '0' && (Peek() == 'x' || Peek() == 'X')) {
    out->push_back('0');
    out->push_back(static_cast<char>(Next()));
    while (IsHexDigit(Peek())) out->push_back(static_cast<char>(Next()));
    if (out->size() == 2) {
      *error = MakeError(*out, "illegal hexadecimal number");
      return false;
    }
    return true;
  }
  // One leading zero is dropped so that the text reads as decimal where it can.
  if (first == '0' && IsDigit(Peek())) first = Next();
  out->push_back(static_cast<char>(first));
  while (IsDigit(Peek())) out->push_back(static_cast<char>(Next()));
  if (Peek() == '.') {
    out->push_back(static_cast<char>(Next()));
    while (IsDigit(Peek())) out->push_back(static_cast<char>(Next()));
  }
  if (Peek() == 'e' || Peek() == 'E') {
    out->push_back(static_cast<char>(Next()));
    if (Peek() == '+' || Peek() == '-') out->push_back(static_cast<char>(Next()));
    int c = Next();
    out->push_back(static_cast<char>(c < 0 ? 0xFF : c));
    while (IsDigit(Peek())) out->push_back(static_cast<char>(Next()));
  }
  return true;
}

bool Scanner::ScanShortString(int quote, std::string* out, Error* error) {
  for (;;) {
    int c = Next();
    if (c == quote) return true;
    if (c < 0 || c == '\n') {
      *error = MakeError(*out, "unterminated string");
      return false;
    }
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    c = Next();
    switch (c) {
      case -1:
        *error = MakeError(*out, "unterminated string");
        return false;
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        out->push_back('\v');
        break;
      default:
        if (IsDigit(c)) {
          int value = c - '0';
          for (int i = 0; i < 2 && IsDigit(Peek()); ++i) value = value * 10 + (Next() - '0');
          out->push_back(static_cast<char>(value % 256));
        } else {
          out->push_back(static_cast<char>(c));  // newline, quotes, backslash, anything else
        }
    }
  }
}

bool Scanner::ScanLongBracket(std::string* out, Error* error) {
  int level = 0;
  while (Peek() == '=') {
    Next();
    ++level;
  }
  int c = Next();
  if (c != '[') {
    *error = MakeError(c < 0 ? std::string() : std::string(1, static_cast<char>(c)),
                       "invalid multiline string");
    return false;
  }
  if (Peek() == '\r' || Peek() == '\n') Next();
  for (;;) {
    c = Next();
    if (c < 0) {
      *error = MakeError(*out, "unterminated multiline string");
      return false;
    }
    if (c != ']') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    int n = 0;
    while (Peek() == '=') {
      Next();
      ++n;
    }
    if (n == level && Peek() == ']') {
      Next();
      return true;
    }
    out->push_back(']');
    out->append(static_cast<size_t>(n), '=');
  }
}

void Scanner::SkipComment(Error* error, bool* ok) {
  *ok = true;
  if (Peek() == '[') {
    Next();
    if (Peek() == '[' || Peek() == '=') {
      std::string content;
      if (!ScanLongBracket(&content, error)) {
        *error = MakeError(std::move(content), "invalid multiline comment");
        *ok = false;
      }
      return;
    }
  }
  for (;;) {
    int c = Next();
    if (c < 0 || c == '\n') return;
  }
}

bool Scanner::Scan(ast::Token* token, Error* error) {
  for (;;) {
    int c = Next();
    while (c == ' ' || c == '\t' || c == '\n') c = Next();
    token->Pos = pos_info_;
    token->Str.clear();
    auto single = [&](int type) {
      token->Type = type;
      token->Name = ast::TokenName(type);
      token->Str.assign(1, static_cast<char>(type));
      return true;
    };
    auto multi = [&](int type, std::string_view text) {
      token->Type = type;
      token->Name = ast::TokenName(type);
      token->Str.assign(text);
      return true;
    };
    switch (c) {
      case -1:
        token->Type = ast::kTEOF;
        token->Name = ast::TokenName(ast::kTEOF);
        return true;
      case '"':
      case '\'':
        token->Type = ast::TString;
        token->Name = ast::TokenName(ast::TString);
        return ScanShortString(c, &token->Str, error);
      case '#':
      case '%':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case '/':
      case ';':
      case ']':
      case '^':
      case '{':
      case '}':
        return single(c);
      case '-':
        if (Peek() == '-') {
          Next();
          bool ok;
          SkipComment(error, &ok);
          if (!ok) return false;
          continue;
        }
        return single(c);
      case '.':
        if (IsDigit(Peek())) {
          token->Type = ast::TNumber;
          token->Name = ast::TokenName(ast::TNumber);
          return ScanNumber(c, &token->Str, error);
        }
        if (Peek() == '.') {
          Next();
          if (Peek() == '.') {
            Next();
            return multi(ast::T3Comma, "...");
          }
          return multi(ast::T2Comma, "..");
        }
        token->Type = '.';
        token->Name = ast::TokenName('.');
        return true;
      case ':':
        if (Peek() == ':') {
          Next();
          return multi(ast::T2Colon, "::");
        }
        return single(c);
      case '<':
        if (Peek() == '=') {
          Next();
          return multi(ast::TLte, "<=");
        }
        return single(c);
      case '=':
        if (Peek() == '=') {
          Next();
          return multi(ast::TEqeq, "==");
        }
        return single(c);
      case '>':
        if (Peek() == '=') {
          Next();
          return multi(ast::TGte, ">=");
        }
        return single(c);
      case '[':
        if (Peek() == '[' || Peek() == '=') {
          token->Type = ast::TString;
          token->Name = ast::TokenName(ast::TString);
          return ScanLongBracket(&token->Str, error);
        }
        return single(c);
      case '~':
        if (Peek() == '=') {
          Next();
          return multi(ast::TNeq, "~=");
        }
        *error = MakeError("~", "Invalid '~' token");
        return false;
      default:
        break;
    }
    if (IsDigit(c)) {
      token->Type = ast::TNumber;
      token->Name = ast::TokenName(ast::TNumber);
      return ScanNumber(c, &token->Str, error);
    }
    if (IsLetter(c) || c == '_') {
      size_t start = pos_ - 1;
      while (IsNameByte(Peek())) Next();
      token->Str.assign(src_.substr(start, pos_ - start));
      int keyword = ast::KeywordKind(token->Str);
      token->Type = keyword != 0 ? keyword : ast::TIdent;
      token->Name = ast::TokenName(token->Type);
      return true;
    }
    *error = MakeError(std::string(1, static_cast<char>(c)), "Invalid token");
    return false;
  }
}

}  // namespace zuvi::luavm::parse
