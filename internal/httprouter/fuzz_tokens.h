// Pieces of HTTP/1.1 request framing for the dictionaries of the servers' fuzz tests: line and
// head ends, a folded continuation line, and the headers that decide where a body ends.
#pragma once

#include <string>
#include <vector>

namespace zuvi::httpd {

inline std::vector<std::string> RequestFramingTokens() {
  return {"\r\n",
          "\r\n\r\n",
          "\r\n ",
          "\r\n\t",
          "Content-Length: ",
          "Transfer-Encoding: chunked\r\n",
          "Connection: close\r\n"};
}

}  // namespace zuvi::httpd
