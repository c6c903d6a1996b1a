// zlua: runs a Lua script with the runtime's libraries open and no sandbox; an uncaught error is
// printed on standard error and the exit status is 1. With --budget the run is charged to an
// execution budget too large to be reached, so that its time includes what budgets cost.
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "internal/luavm/budget.h"
#include "internal/luavm/state.h"

int main(int argc, char** argv) {
  using namespace zuvi::luavm;
  bool budgeted = argc == 3 && std::string_view(argv[1]) == "--budget";
  if (argc != 2 && !budgeted) {
    std::fprintf(stderr, "usage: zlua [--budget] FILE.lua\n");
    return 2;
  }
  Options options;
  options.CallStackSize = 200000;
  options.RegistrySize = 1 << 12;  // grows by doubling as scripts need
  options.RegistryMaxSize = 1 << 26;
  options.RegistryGrowStep = 1 << 12;
  auto L = LState::New(options);
  OpenBase(L.get());
  OpenString(L.get());
  OpenTable(L.get());
  OpenMath(L.get());
  L->SetTop(0);
  constexpr int64_t kUnreached = std::numeric_limits<int64_t>::max() / 2;
  Budget budget(kUnreached, kUnreached, kUnreached, kUnreached);
  if (budgeted) L->SetBudget(&budget);
  auto st = L->DoFile(argv[argc - 1]);
  L->SetBudget(nullptr);
  std::fflush(stdout);
  if (!st) {
    std::fprintf(stderr, "zlua: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}
