// The request parser of the HTTP servers (the service's and the relay's): Beast's, except that it
// refuses obsolete line folding, a header line that begins with a space or tab to continue the
// one before, which Beast would join into the previous value. Include it only where Beast is
// used already.
#pragma once

#include <utility>  // before Boost in C++23 mode

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

namespace zuvi::httpd {

class RequestParser final
    : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 public:
  // The name of the header whose line was continued by a folded one, once the parser stopped on
  // it (with http::error::bad_value); empty otherwise.
  const std::string& folded_field() const { return folded_field_; }

 private:
  void on_field_impl(boost::beast::http::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    // name points into the bytes being parsed, on the field's first line. That line ends at its
    // first CR, which the parser has checked is followed by LF and one byte more (it looked at
    // that byte to tell whether the line is continued), so the scan stays within those bytes.
    const char* p = name.data() + name.size();
    while (*p != '\r') ++p;
    if (p[2] == ' ' || p[2] == '\t') {
      folded_field_.assign(name.data(), name.size());
      ec = boost::beast::http::error::bad_value;
      return;
    }
    get().insert(f, name, value);
  }

  std::string folded_field_;
};

}  // namespace zuvi::httpd
