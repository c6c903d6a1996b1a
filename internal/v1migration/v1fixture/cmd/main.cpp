// zuvi-v1-fixture: writes a previous-version data directory from a JSON description, for the
// setup wizard's checks, benchmarks and manual testing.
//
//   zuvi-v1-fixture --out DIR [--in DESCRIPTION.json] [--store-out STORE.json]
//
// The description is read from --in or standard input. The credential-store items the directory
// needs (name -> Base64 value) are written to --store-out when given.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/v1migration/v1fixture/description.h"
#include "internal/v1migration/v1fixture/fixture.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zuvi-v1-fixture --out DIR [--in DESCRIPTION.json] "
               "[--store-out STORE.json]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvi;
  std::string in, out, store_out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--in") {
      in = argv[++i];
    } else if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--store-out") {
      store_out = argv[++i];
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  std::string text;
  if (in.empty()) {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    auto read = base::ReadFile(in, 256 << 20);
    if (!read) {
      std::fprintf(stderr, "zuvi-v1-fixture: %s\n", read.error().message().c_str());
      return 1;
    }
    text = std::move(*read);
  }
  auto desc = base::json::Unmarshal<v1fixture::Fixture>(text);
  if (!desc) {
    std::fprintf(stderr, "zuvi-v1-fixture: invalid description: %s\n",
                 desc.error().message().c_str());
    return 1;
  }
  auto written = v1fixture::Write(*desc, out);
  if (!written) {
    std::fprintf(stderr, "zuvi-v1-fixture: %s\n", written.error().message().c_str());
    return 1;
  }
  if (!store_out.empty()) {
    std::map<std::string, std::vector<uint8_t>> store(written->store.begin(), written->store.end());
    auto json = base::json::Marshal(store);
    if (!json || !base::AtomicReplace(store_out, *json + "\n")) {
      std::fprintf(stderr, "zuvi-v1-fixture: cannot write %s\n", store_out.c_str());
      return 1;
    }
  }
  std::printf("%s\n", written->database.c_str());
  return 0;
}
