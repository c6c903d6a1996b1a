// A throw-away authority and a certificate for an IP address (127.0.0.1 unless told) signed by it,
// for tests that run a relay over https: dir receives ca.pem (to trust), server.pem and
// server.key (for the relay).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zuvi::relayclient::testing {

// Made with the openssl command; true when all files exist.
inline bool MakeTestCertificates(const std::filesystem::path& dir,
                                 const std::string& ip = "127.0.0.1") {
  const std::string d = dir.string();
  const std::string ext = d + "/san.ext";
  {
    std::FILE* f = std::fopen(ext.c_str(), "w");
    if (f == nullptr) return false;
    const std::string ext_text =
        "subjectAltName=IP:" + ip + "\nbasicConstraints=critical,CA:FALSE\n";
    std::fputs(ext_text.c_str(), f);
    std::fclose(f);
  }
  const std::string quiet = " >/dev/null 2>&1";
  const std::string cmds[] = {
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
      "/CN=relay-test-ca -keyout " +
          d + "/ca.key -out " + d + "/ca.pem" + quiet,
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
      "-keyout " +
          d + "/server.key -out " + d + "/server.csr" + quiet,
      "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 1 -extfile " + ext + " -out " + d + "/server.pem" + quiet,
  };
  for (const std::string& c : cmds) {
    if (std::system(c.c_str()) != 0) return false;
  }
  return std::filesystem::exists(dir / "server.pem") && std::filesystem::exists(dir / "ca.pem");
}

}  // namespace zuvi::relayclient::testing
