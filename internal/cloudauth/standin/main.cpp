// zuvi-cloud-standin: the stand-in cloud account service as a program of its own, for tests that
// drive it from outside (a browser, another process). It prints its base URL on one line, serves
// until its standard input closes, and logs nothing of what it issues.
//
//   zuvi-cloud-standin [--auto-approve] [--relay-origin ORIGIN]... [--recommended ORIGIN]
//                      [--relay-admin SOCKET]
//
// With --relay-admin, every relay credential it issues is admitted on that zuvi-relay admin socket
// and revoked there again.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "internal/cloudauth/standin/cloud_standin.h"
#include "internal/cloudauth/standin/relay_admin.h"

int main(int argc, char** argv) {
  zuvi::cloudauth::standin::Options opts;
  bool origins_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--auto-approve") {
      opts.auto_approve = true;
    } else if ((arg == "--relay-origin" || arg == "--recommended") && i + 1 < argc) {
      if (arg == "--recommended") {
        opts.recommended_origin = argv[++i];
        continue;
      }
      if (!origins_given) opts.relay_origins.clear();
      origins_given = true;
      opts.relay_origins.emplace_back(argv[++i]);
    } else if (arg == "--relay-admin" && i + 1 < argc) {
      zuvi::cloudauth::standin::RegisterWithRelay(opts, argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: zuvi-cloud-standin [--auto-approve] [--relay-origin ORIGIN]... "
                   "[--recommended ORIGIN] [--relay-admin SOCKET]\n");
      return 2;
    }
  }
  auto standin = zuvi::cloudauth::standin::CloudStandin::Start(std::move(opts));
  if (!standin) {
    std::fprintf(stderr, "zuvi-cloud-standin: %s\n", standin.error().message().c_str());
    return 1;
  }
  std::cout << (*standin)->url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
