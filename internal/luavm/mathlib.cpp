// The math library: thin wrappers over double-precision arithmetic, and the process-wide random
// generator.
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>

#include "base/random.h"
#include "internal/luavm/global.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLog10OfE = 0.4342944819032518;

// One generator for every state and thread, seeded unpredictably once; randomseed leaves it
// alone, so no script can make another script's numbers predictable.
class SharedRandom {
 public:
  static SharedRandom& Get() {
    static SharedRandom instance;
    return instance;
  }
  // Uniform in [0, 1).
  double Unit() {
    std::lock_guard lock(mu_);
    return static_cast<double>(gen_() >> 11) * 0x1.0p-53;
  }
  // Uniform in [0, span].
  uint64_t UpTo(uint64_t span) {
    std::lock_guard lock(mu_);
    return std::uniform_int_distribution<uint64_t>(0, span)(gen_);
  }

 private:
  SharedRandom() : gen_(base::RandomUint64()) {}
  std::mutex mu_;
  std::mt19937_64 gen_;
};

int Push1(LState* L, double v) {
  L->Push(LValue::Number(v));
  return 1;
}

template <double (*F)(double)>
int Unary(LState* L) {
  return Push1(L, F(L->CheckNumber(1)));
}

double Abs(double x) { return std::fabs(x); }
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return kHalfPi - std::asin(x); }
double Atan(double x) { return std::atan(x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log(x) * kLog10OfE; }
double Deg(double x) { return (x * 180) / kPi; }
double Rad(double x) { return (x * kPi) / 180; }

int MathAtan2(LState* L) { return Push1(L, std::atan2(L->CheckNumber(1), L->CheckNumber(2))); }
int MathPow(LState* L) { return Push1(L, std::pow(L->CheckNumber(1), L->CheckNumber(2))); }
int MathFmod(LState* L) { return Push1(L, std::fmod(L->CheckNumber(1), L->CheckNumber(2))); }

int MathMod(LState* L) {
  double x = L->CheckNumber(1);
  double y = L->CheckNumber(2);
  double r = std::fmod(x, y);
  if ((y > 0 && r < 0) || (y < 0 && r > 0)) r += y;
  return Push1(L, r);
}

int MathModf(LState* L) {
  double x = L->CheckNumber(1);
  double t = std::trunc(x);
  L->Push(LValue::Number(t));
  L->Push(LValue::Number(std::copysign(std::fabs(x - t), x)));
  return 2;
}

int MathFrexp(LState* L) {
  int e = 0;
  double m = std::frexp(L->CheckNumber(1), &e);
  L->Push(LValue::Number(m));
  L->Push(LValue::Number(e));
  return 2;
}

int MathLdexp(LState* L) {
  double x = L->CheckNumber(1);
  return Push1(L, std::ldexp(x, L->CheckInt(2)));
}

template <bool kMax>
int MinMax(LState* L) {
  const int n = L->GetTop();
  if (n == 0) L->RaiseError("wrong number of arguments");
  double best = L->CheckNumber(1);
  for (int i = 2; i <= n; ++i) {
    double v = L->CheckNumber(i);
    if (kMax ? best < v : best > v) best = v;
  }
  return Push1(L, best);
}

// The generator refuses an empty range: a panic-kind failure rather than a script error, which
// protected calls still catch.
[[noreturn]] void EmptyRange(LState* L) {
  LuaAbort abort;
  abort.err.Type = ApiErrorType::kPanic;
  abort.err.ObjectText = "random: empty interval";
  abort.err.Object = L->NewString(abort.err.ObjectText);
  throw abort;
}

int MathRandom(LState* L) {
  const int n = L->GetTop();
  SharedRandom& rng = SharedRandom::Get();
  if (n == 0) return Push1(L, rng.Unit());
  int64_t lo = 1;
  int64_t hi = 0;
  if (n == 1) {
    hi = L->CheckInt(1);
  } else {
    lo = L->CheckInt(1);
    hi = L->CheckInt(2);
  }
  if (hi < lo) EmptyRange(L);
  uint64_t r = rng.UpTo(static_cast<uint64_t>(hi - lo));
  return Push1(L, static_cast<double>(lo + static_cast<int64_t>(r)));
}

int MathRandomseed(LState* L) {
  (void)L->CheckInt64(1);
  return 0;
}

}  // namespace

int OpenMath(LState* L) {
  LTable* mod = L->RegisterModule(
      "math", {
                  {"abs", Unary<Abs>},     {"acos", Unary<Acos>},   {"asin", Unary<Asin>},
                  {"atan", Unary<Atan>},   {"atan2", MathAtan2},    {"ceil", Unary<Ceil>},
                  {"cos", Unary<Cos>},     {"cosh", Unary<Cosh>},   {"deg", Unary<Deg>},
                  {"exp", Unary<Exp>},     {"floor", Unary<Floor>}, {"fmod", MathFmod},
                  {"frexp", MathFrexp},    {"ldexp", MathLdexp},    {"log", Unary<Log>},
                  {"log10", Unary<Log10>}, {"max", MinMax<true>},   {"min", MinMax<false>},
                  {"mod", MathMod},        {"modf", MathModf},      {"pow", MathPow},
                  {"rad", Unary<Rad>},     {"random", MathRandom},  {"randomseed", MathRandomseed},
                  {"sin", Unary<Sin>},     {"sinh", Unary<Sinh>},   {"sqrt", Unary<Sqrt>},
                  {"tan", Unary<Tan>},     {"tanh", Unary<Tanh>},
              });
  L->SetField(LValue::Table(mod), "pi", LValue::Number(kPi));
  L->SetField(LValue::Table(mod), "huge", LValue::Number(std::numeric_limits<double>::max()));
  L->Push(LValue::Table(mod));
  return 1;
}

}  // namespace zuvi::luavm
