// zlua: runs a Lua script with the runtime's libraries open and no sandbox; an uncaught error is
// printed on standard error and the exit status is 1.
#include <cstdio>
#include <string>

#include "internal/luavm/state.h"

int main(int argc, char** argv) {
  using namespace zuvi::luavm;
  if (argc < 2) {
    std::fprintf(stderr, "usage: zlua FILE.lua\n");
    return 2;
  }
  Options options;
  options.CallStackSize = 200000;
  options.RegistrySize = 1 << 16;
  options.RegistryMaxSize = 1 << 26;
  options.RegistryGrowStep = 1 << 12;
  auto L = LState::New(options);
  OpenBase(L.get());
  OpenString(L.get());
  OpenTable(L.get());
  OpenMath(L.get());
  L->SetTop(0);
  auto st = L->DoFile(argv[1]);
  std::fflush(stdout);
  if (!st) {
    std::fprintf(stderr, "zlua: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}
