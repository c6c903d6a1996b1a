// The desktop executable. Its roles arrive with later packages; today it answers `version`.
#include <iostream>
#include <string>
#include <vector>

#include "internal/releaseinfo/releaseinfo.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (zuvi::releaseinfo::Print(std::cout, "duvi-rererid", "desktop", args)) return 0;
  std::cerr << "duvi-rererid: usage: duvi-rererid version [--json]\n";
  return 2;
}
