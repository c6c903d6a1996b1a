// A recursive-descent parser that reproduces the trees, lines and error positions of the Lua 5.1
// grammar with goto and labels. It reads tokens lazily with one token of lookahead, so an error is
// reported at the first token that cannot continue the chunk, with the scanner just past it.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "internal/luavm/parse/parse.h"

namespace zuvi::luavm::parse {
namespace {

using ast::ExprList;
using ast::ExprPtr;
using ast::StmtList;
using ast::StmtPtr;
using ast::Token;

struct Abort {};

// What the last prefix expression parsed was, for the assignment and parenthesis rules.
enum class PrefixKind { kOther, kVar, kCall, kParen };

constexpr int kUnaryPriority = 8;

struct Priority {
  int left;
  int right;
};

Priority BinaryPriority(int type) {
  switch (type) {
    case '+':
    case '-':
      return {6, 6};
    case '*':
    case '/':
    case '%':
      return {7, 7};
    case '^':
      return {10, 9};
    case ast::T2Comma:
      return {5, 4};
    case ast::TEqeq:
    case ast::TNeq:
    case '<':
    case ast::TLte:
    case '>':
    case ast::TGte:
      return {3, 3};
    case ast::TAnd:
      return {2, 2};
    case ast::TOr:
      return {1, 1};
    default:
      return {0, 0};
  }
}

bool StartsStatement(int type) {
  switch (type) {
    case ast::TIdent:
    case '(':
    case ast::TIf:
    case ast::TWhile:
    case ast::TDo:
    case ast::TFor:
    case ast::TRepeat:
    case ast::TFunction:
    case ast::TLocal:
    case ast::T2Colon:
    case ast::TGoto:
      return true;
    default:
      return false;
  }
}

bool StartsExpression(int type) {
  switch (type) {
    case ast::TIdent:
    case ast::TNumber:
    case ast::TString:
    case ast::TNil:
    case ast::TTrue:
    case ast::TFalse:
    case ast::T3Comma:
    case ast::TFunction:
    case '{':
    case '(':
    case '-':
    case ast::TNot:
    case '#':
      return true;
    default:
      return false;
  }
}

int Height(const ExprPtr& e) { return e ? e->height : 0; }
int Height(const ExprList& list) {
  int h = 0;
  for (const auto& e : list) h = std::max(h, e->height);
  return h;
}
int Height(const StmtList& list) {
  int h = 0;
  for (const auto& s : list) h = std::max(h, s->height);
  return h;
}

template <typename T>
std::unique_ptr<T> New(int line) {
  auto node = std::make_unique<T>();
  node->SetLine(line);
  return node;
}

class Parser {
 public:
  Parser(std::string_view source, std::string chunk_name)
      : scanner_(source, std::move(chunk_name)) {}

  StmtList Chunk() {
    StmtList list = Block();
    if (PeekType() != ast::kTEOF) SyntaxError();
    return list;
  }

  const Error& error() const { return error_; }

 private:
  class Level {
   public:
    explicit Level(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting) p_.Fail("chunk has too many syntax levels");
    }
    ~Level() { --p_.nesting_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Parser& p_;
  };

  int PeekType() {
    if (!has_token_) {
      Error err;
      if (!scanner_.Scan(&token_, &err)) {
        error_ = std::move(err);
        throw Abort{};
      }
      has_token_ = true;
      if (token_.Type != ast::kTEOF) last_str_ = token_.Str;
    }
    return token_.Type;
  }

  Token Take() {
    PeekType();
    has_token_ = false;
    return std::move(token_);
  }

  Token Expect(int type) {
    if (PeekType() != type) SyntaxError();
    return Take();
  }

  [[noreturn]] void Fail(std::string message) {
    error_ = Error(scanner_.pos(), std::move(message), last_str_);
    throw Abort{};
  }
  [[noreturn]] void SyntaxError() { Fail("syntax error"); }

  void Seal(ast::Node& node, int child_height) {
    node.height = child_height + 1;
    if (node.height > kMaxTreeHeight) Fail("chunk has too many syntax levels");
  }

  StmtList Block() {
    Level level(*this);
    StmtList list;
    for (;;) {
      int type = PeekType();
      if (type == ';') {
        Take();
        continue;
      }
      if (type == ast::TReturn || type == ast::TBreak) {
        list.push_back(LastStatement());
        if (PeekType() == ';') Take();
        return list;
      }
      if (!StartsStatement(type)) return list;
      list.push_back(Statement());
    }
  }

  StmtPtr LastStatement() {
    Token t = Take();
    if (t.Type == ast::TBreak) return New<ast::BreakStmt>(t.Pos.Line);
    auto ret = New<ast::ReturnStmt>(t.Pos.Line);
    if (StartsExpression(PeekType())) ret->Exprs = ExpressionList();
    Seal(*ret, Height(ret->Exprs));
    return ret;
  }

  StmtPtr Statement() {
    switch (PeekType()) {
      case ast::TIf:
        return IfStatement();
      case ast::TWhile: {
        Token t = Take();
        auto loop = New<ast::WhileStmt>(t.Pos.Line);
        loop->Condition = Expression();
        Expect(ast::TDo);
        loop->Stmts = Block();
        loop->SetLastLine(Expect(ast::TEnd).Pos.Line);
        Seal(*loop, std::max(Height(loop->Condition), Height(loop->Stmts)));
        return loop;
      }
      case ast::TDo: {
        Token t = Take();
        auto block = New<ast::DoBlockStmt>(t.Pos.Line);
        block->Stmts = Block();
        block->SetLastLine(Expect(ast::TEnd).Pos.Line);
        Seal(*block, Height(block->Stmts));
        return block;
      }
      case ast::TFor:
        return ForStatement();
      case ast::TRepeat: {
        Token t = Take();
        auto loop = New<ast::RepeatStmt>(t.Pos.Line);
        loop->Stmts = Block();
        Expect(ast::TUntil);
        loop->Condition = Expression();
        loop->SetLastLine(loop->Condition->Line());
        Seal(*loop, std::max(Height(loop->Condition), Height(loop->Stmts)));
        return loop;
      }
      case ast::TFunction: {
        Token t = Take();
        auto def = New<ast::FuncDefStmt>(t.Pos.Line);
        def->Name = FunctionName();
        def->Func = FunctionBody();
        def->SetLastLine(def->Func->LastLine());
        Seal(*def,
             std::max({Height(def->Name.Func), Height(def->Name.Receiver), def->Func->height}));
        return def;
      }
      case ast::TLocal: {
        Token t = Take();
        auto local = New<ast::LocalAssignStmt>(t.Pos.Line);
        if (PeekType() == ast::TFunction) {
          Take();
          local->Names.push_back(Expect(ast::TIdent).Str);
          auto body = FunctionBody();
          local->SetLastLine(body->LastLine());
          local->Exprs.push_back(std::move(body));
        } else {
          local->Names.push_back(Expect(ast::TIdent).Str);
          while (PeekType() == ',') {
            Take();
            local->Names.push_back(Expect(ast::TIdent).Str);
          }
          if (PeekType() == '=') {
            Take();
            local->Exprs = ExpressionList();
          }
        }
        Seal(*local, Height(local->Exprs));
        return local;
      }
      case ast::T2Colon: {
        Token t = Take();
        auto label = New<ast::LabelStmt>(t.Pos.Line);
        label->Name = Expect(ast::TIdent).Str;
        Expect(ast::T2Colon);
        return label;
      }
      case ast::TGoto: {
        Token t = Take();
        auto jump = New<ast::GotoStmt>(t.Pos.Line);
        jump->Label = Expect(ast::TIdent).Str;
        return jump;
      }
      default:
        return ExpressionStatement();
    }
  }

  StmtPtr IfStatement() {
    Token t = Take();
    auto root = New<ast::IfStmt>(t.Pos.Line);
    root->Condition = Expression();
    Expect(ast::TThen);
    root->Then = Block();
    std::vector<ast::IfStmt*> chain{root.get()};
    while (PeekType() == ast::TElseIf) {
      Token e = Take();
      auto part = New<ast::IfStmt>(e.Pos.Line);
      part->Condition = Expression();
      Expect(ast::TThen);
      part->Then = Block();
      ast::IfStmt* raw = part.get();
      chain.back()->Else.push_back(std::move(part));
      chain.push_back(raw);
    }
    if (PeekType() == ast::TElse) {
      Take();
      chain.back()->Else = Block();
    }
    root->SetLastLine(Expect(ast::TEnd).Pos.Line);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      ast::IfStmt& s = **it;
      Seal(s, std::max({Height(s.Condition), Height(s.Then), Height(s.Else)}));
    }
    return root;
  }

  StmtPtr ForStatement() {
    Token t = Take();
    Token name = Expect(ast::TIdent);
    if (PeekType() == '=') {
      Take();
      auto loop = New<ast::NumberForStmt>(t.Pos.Line);
      loop->Name = std::move(name.Str);
      loop->Init = Expression();
      Expect(',');
      loop->Limit = Expression();
      if (PeekType() == ',') {
        Take();
        loop->Step = Expression();
      }
      Expect(ast::TDo);
      loop->Stmts = Block();
      loop->SetLastLine(Expect(ast::TEnd).Pos.Line);
      Seal(*loop, std::max({Height(loop->Init), Height(loop->Limit), Height(loop->Step),
                            Height(loop->Stmts)}));
      return loop;
    }
    if (PeekType() != ',' && PeekType() != ast::TIn) SyntaxError();
    auto loop = New<ast::GenericForStmt>(t.Pos.Line);
    loop->Names.push_back(std::move(name.Str));
    while (PeekType() == ',') {
      Take();
      loop->Names.push_back(Expect(ast::TIdent).Str);
    }
    Expect(ast::TIn);
    loop->Exprs = ExpressionList();
    Expect(ast::TDo);
    loop->Stmts = Block();
    loop->SetLastLine(Expect(ast::TEnd).Pos.Line);
    Seal(*loop, std::max(Height(loop->Exprs), Height(loop->Stmts)));
    return loop;
  }

  ast::FuncName FunctionName() {
    ast::FuncName name;
    Token first = Expect(ast::TIdent);
    auto ident = New<ast::IdentExpr>(first.Pos.Line);
    ident->Value = std::move(first.Str);
    ExprPtr func = std::move(ident);
    while (PeekType() == '.') {
      Take();
      func = Index(std::move(func), Expect(ast::TIdent), /*line_from_key=*/true);
    }
    if (PeekType() == ':') {
      Take();
      name.Receiver = std::move(func);
      name.Method = Expect(ast::TIdent).Str;
    } else {
      name.Func = std::move(func);
    }
    return name;
  }

  // object.name; the new node's line is the key's (dotted function names) or the object's.
  ExprPtr Index(ExprPtr object, Token key_token, bool line_from_key) {
    auto key = New<ast::StringExpr>(key_token.Pos.Line);
    key->Value = std::move(key_token.Str);
    auto get = New<ast::AttrGetExpr>(line_from_key ? key_token.Pos.Line : object->Line());
    Seal(*get, object->height);
    get->Object = std::move(object);
    get->Key = std::move(key);
    return get;
  }

  std::unique_ptr<ast::FunctionExpr> FunctionBody() {
    Token open = Expect('(');
    auto func = New<ast::FunctionExpr>(open.Pos.Line);
    if (PeekType() == ast::T3Comma) {
      Take();
      func->ParList.HasVargs = true;
    } else if (PeekType() == ast::TIdent) {
      func->ParList.Names.push_back(Take().Str);
      while (PeekType() == ',') {
        Take();
        if (PeekType() == ast::T3Comma) {
          Take();
          func->ParList.HasVargs = true;
          break;
        }
        func->ParList.Names.push_back(Expect(ast::TIdent).Str);
      }
    }
    Expect(')');
    func->Stmts = Block();
    func->SetLastLine(Expect(ast::TEnd).Pos.Line);
    Seal(*func, Height(func->Stmts));
    return func;
  }

  StmtPtr ExpressionStatement() {
    ExprPtr first = PrefixExpression(nullptr);
    if ((PeekType() == '=' || PeekType() == ',') && last_kind_ == PrefixKind::kVar) {
      auto assign = New<ast::AssignStmt>(first->Line());
      assign->Lhs.push_back(std::move(first));
      while (PeekType() == ',') {
        Take();
        ExprPtr target = PrefixExpression(nullptr);
        if (last_kind_ != PrefixKind::kVar) SyntaxError();
        assign->Lhs.push_back(std::move(target));
      }
      Expect('=');
      assign->Rhs = ExpressionList();
      Seal(*assign, std::max(Height(assign->Lhs), Height(assign->Rhs)));
      return assign;
    }
    if (first->kind() != ast::ExprKind::kFuncCall) Fail("parse error");
    auto call = New<ast::FuncCallStmt>(first->Line());
    Seal(*call, first->height);
    call->Expr = std::move(first);
    return call;
  }

  ExprList ExpressionList() {
    ExprList list;
    list.push_back(Expression());
    while (PeekType() == ',') {
      Take();
      list.push_back(Expression());
    }
    return list;
  }

  ExprPtr Expression() { return SubExpression(0, nullptr); }

  // Operators binding tighter than limit. first, when given, is a name already read that starts
  // the expression (a table field that turned out not to be name = value).
  ExprPtr SubExpression(int limit, Token* first) {
    Level level(*this);
    ExprPtr e;
    int type = first ? ast::TIdent : PeekType();
    if (type == ast::TNot || type == '-' || type == '#') {
      Take();
      ExprPtr operand = SubExpression(kUnaryPriority, nullptr);
      e = Unary(type, std::move(operand));
      last_kind_ = PrefixKind::kOther;
    } else {
      e = SimpleExpression(first);
    }
    for (;;) {
      int op = PeekType();
      Priority prio = BinaryPriority(op);
      if (prio.left <= limit) break;
      Take();
      ExprPtr rhs = SubExpression(prio.right, nullptr);
      e = Binary(op, std::move(e), std::move(rhs));
      last_kind_ = PrefixKind::kOther;
    }
    return e;
  }

  ExprPtr Unary(int type, ExprPtr operand) {
    int line = operand->Line();
    int h = operand->height;
    ExprPtr result;
    if (type == ast::TNot) {
      auto n = New<ast::UnaryNotOpExpr>(line);
      n->Expr = std::move(operand);
      result = std::move(n);
    } else if (type == '-') {
      auto n = New<ast::UnaryMinusOpExpr>(line);
      n->Expr = std::move(operand);
      result = std::move(n);
    } else {
      auto n = New<ast::UnaryLenOpExpr>(line);
      n->Expr = std::move(operand);
      result = std::move(n);
    }
    Seal(*result, h);
    return result;
  }

  template <typename T>
  ExprPtr MakeBinary(ExprPtr lhs, ExprPtr rhs, const char* op) {
    auto n = New<T>(lhs->Line());
    Seal(*n, std::max(lhs->height, rhs->height));
    if constexpr (!std::is_same_v<T, ast::StringConcatOpExpr>) n->Operator = op;
    n->Lhs = std::move(lhs);
    n->Rhs = std::move(rhs);
    return n;
  }

  ExprPtr Binary(int op, ExprPtr lhs, ExprPtr rhs) {
    switch (op) {
      case ast::TOr:
        return MakeBinary<ast::LogicalOpExpr>(std::move(lhs), std::move(rhs), "or");
      case ast::TAnd:
        return MakeBinary<ast::LogicalOpExpr>(std::move(lhs), std::move(rhs), "and");
      case '<':
        return MakeBinary<ast::RelationalOpExpr>(std::move(lhs), std::move(rhs), "<");
      case '>':
        return MakeBinary<ast::RelationalOpExpr>(std::move(lhs), std::move(rhs), ">");
      case ast::TLte:
        return MakeBinary<ast::RelationalOpExpr>(std::move(lhs), std::move(rhs), "<=");
      case ast::TGte:
        return MakeBinary<ast::RelationalOpExpr>(std::move(lhs), std::move(rhs), ">=");
      case ast::TEqeq:
        return MakeBinary<ast::RelationalOpExpr>(std::move(lhs), std::move(rhs), "==");
      case ast::TNeq:
        return MakeBinary<ast::RelationalOpExpr>(std::move(lhs), std::move(rhs), "~=");
      case ast::T2Comma:
        return MakeBinary<ast::StringConcatOpExpr>(std::move(lhs), std::move(rhs), "");
      case '+':
        return MakeBinary<ast::ArithmeticOpExpr>(std::move(lhs), std::move(rhs), "+");
      case '-':
        return MakeBinary<ast::ArithmeticOpExpr>(std::move(lhs), std::move(rhs), "-");
      case '*':
        return MakeBinary<ast::ArithmeticOpExpr>(std::move(lhs), std::move(rhs), "*");
      case '/':
        return MakeBinary<ast::ArithmeticOpExpr>(std::move(lhs), std::move(rhs), "/");
      case '%':
        return MakeBinary<ast::ArithmeticOpExpr>(std::move(lhs), std::move(rhs), "%");
      default:
        return MakeBinary<ast::ArithmeticOpExpr>(std::move(lhs), std::move(rhs), "^");
    }
  }

  ExprPtr SimpleExpression(Token* first) {
    if (first) return PrefixExpression(first);
    ExprPtr e;
    switch (PeekType()) {
      case ast::TNil:
        e = New<ast::NilExpr>(Take().Pos.Line);
        break;
      case ast::TTrue:
        e = New<ast::TrueExpr>(Take().Pos.Line);
        break;
      case ast::TFalse:
        e = New<ast::FalseExpr>(Take().Pos.Line);
        break;
      case ast::T3Comma:
        e = New<ast::Comma3Expr>(Take().Pos.Line);
        break;
      case ast::TNumber: {
        Token t = Take();
        auto n = New<ast::NumberExpr>(t.Pos.Line);
        n->Value = std::move(t.Str);
        e = std::move(n);
        break;
      }
      case ast::TString: {
        Token t = Take();
        auto n = New<ast::StringExpr>(t.Pos.Line);
        n->Value = std::move(t.Str);
        e = std::move(n);
        break;
      }
      case ast::TFunction: {
        Token t = Take();
        auto body = FunctionBody();
        body->SetLine(t.Pos.Line);
        e = std::move(body);
        break;
      }
      case '{':
        e = Table();
        break;
      default:
        return PrefixExpression(nullptr);
    }
    last_kind_ = PrefixKind::kOther;
    return e;
  }

  ExprPtr PrefixExpression(Token* first) {
    ExprPtr e;
    if (first != nullptr || PeekType() == ast::TIdent) {
      Token name = first ? std::move(*first) : Take();
      auto ident = New<ast::IdentExpr>(name.Pos.Line);
      ident->Value = std::move(name.Str);
      e = std::move(ident);
      last_kind_ = PrefixKind::kVar;
    } else if (PeekType() == '(') {
      Token open = Take();
      e = Expression();
      PrefixKind inner = last_kind_;
      Expect(')');
      if (inner == PrefixKind::kCall) {
        e->As<ast::FuncCallExpr>().AdjustRet = true;
      } else {
        e->SetLine(open.Pos.Line);
        if (e->kind() == ast::ExprKind::kComma3) e->As<ast::Comma3Expr>().AdjustRet = true;
      }
      last_kind_ = PrefixKind::kParen;
    } else {
      SyntaxError();
    }
    for (;;) {
      switch (PeekType()) {
        case '.': {
          Take();
          e = Index(std::move(e), Expect(ast::TIdent), /*line_from_key=*/false);
          last_kind_ = PrefixKind::kVar;
          break;
        }
        case '[': {
          Take();
          ExprPtr key = Expression();
          Expect(']');
          auto get = New<ast::AttrGetExpr>(e->Line());
          Seal(*get, std::max(e->height, key->height));
          get->Object = std::move(e);
          get->Key = std::move(key);
          e = std::move(get);
          last_kind_ = PrefixKind::kVar;
          break;
        }
        case ':': {
          Take();
          auto call = New<ast::FuncCallExpr>(e->Line());
          call->Method = Expect(ast::TIdent).Str;
          call->Args = Arguments();
          Seal(*call, std::max(e->height, Height(call->Args)));
          call->Receiver = std::move(e);
          e = std::move(call);
          last_kind_ = PrefixKind::kCall;
          break;
        }
        case '(':
        case ast::TString:
        case '{': {
          auto call = New<ast::FuncCallExpr>(e->Line());
          call->Args = Arguments();
          Seal(*call, std::max(e->height, Height(call->Args)));
          call->Func = std::move(e);
          e = std::move(call);
          last_kind_ = PrefixKind::kCall;
          break;
        }
        default:
          return e;
      }
    }
  }

  ExprList Arguments() {
    ExprList args;
    int type = PeekType();
    if (type == ast::TString) {
      Token t = Take();
      auto s = New<ast::StringExpr>(t.Pos.Line);
      s->Value = std::move(t.Str);
      args.push_back(std::move(s));
    } else if (type == '{') {
      args.push_back(Table());
    } else {
      Expect('(');
      if (PeekType() != ')') args = ExpressionList();
      Expect(')');
    }
    return args;
  }

  ExprPtr Table() {
    Token open = Expect('{');
    auto table = New<ast::TableExpr>(open.Pos.Line);
    int h = 0;
    while (PeekType() != '}') {
      ast::Field field;
      if (PeekType() == ast::TIdent) {
        Token name = Take();
        if (PeekType() == '=') {
          Take();
          auto key = New<ast::StringExpr>(name.Pos.Line);
          key->Value = std::move(name.Str);
          field.Key = std::move(key);
          field.Value = Expression();
        } else {
          field.Value = SubExpression(0, &name);
        }
      } else if (PeekType() == '[') {
        Take();
        field.Key = Expression();
        Expect(']');
        Expect('=');
        field.Value = Expression();
      } else {
        field.Value = Expression();
      }
      h = std::max({h, Height(field.Key), Height(field.Value)});
      table->Fields.push_back(std::move(field));
      if (PeekType() != ',' && PeekType() != ';') break;
      Take();
    }
    Expect('}');
    Seal(*table, h);
    return table;
  }

  Scanner scanner_;
  Token token_;
  bool has_token_ = false;
  std::string last_str_;
  int nesting_ = 0;
  PrefixKind last_kind_ = PrefixKind::kOther;
  Error error_;
};

}  // namespace

base::Result<ast::StmtList> Parse(std::string_view source, std::string_view chunk_name) {
  Parser parser(source, std::string(chunk_name));
  try {
    return parser.Chunk();
  } catch (const Abort&) {
    auto detail = std::make_shared<Error>(parser.error());
    base::Error err(detail->String());
    return base::Err(std::move(err).WithDetail(std::move(detail)));
  }
}

}  // namespace zuvi::luavm::parse
