// A program that makes the sanitizers report, for the tests of the check that finds the reports
// of a test's processes. Its one argument is what it does:
//   use-after-free  reads a heap block after freeing it (AddressSanitizer stops it there);
//   leak            loses a heap block and exits 0 (the leak checker reports at exit);
//   child:<what>    starts itself with <what>, its own environment passed on, and exits with
//                   the child's status (a grandchild of the test).
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/proc_control.h"
#include "platform/process.h"

namespace {

// Kept where the optimiser cannot see that nothing reads it.
volatile int sink = 0;
int* volatile lost = nullptr;

int Child(const char* self, std::string_view what) {
  auto p =
      zuvi::platform::Spawn({.argv = {self, std::string(what)}, .env = zuvi::platform::Environ()});
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().message().c_str());
    return 2;
  }
  return (*p)->Wait().value_or(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "use-after-free") {
    int* volatile block = new int(7);
    delete block;
    sink = *block;
    return 0;
  }
  if (what == "leak") {
    lost = new int[4]{1, 2, 3, 4};
    lost = nullptr;
    return 0;
  }
  if (what.starts_with("child:")) return Child(argv[0], what.substr(6));
  std::fprintf(stderr, "usage: %s use-after-free|leak|child:<what>\n", argv[0]);
  return 2;
}
