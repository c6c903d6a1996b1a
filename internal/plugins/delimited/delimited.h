// A reader of delimited text (CSV with RFC 4180 quoting, or any other one-byte delimiter such as
// a tab): double quotes doubled inside quoted fields, a bare quote inside an unquoted field is an
// error, blank lines are skipped, leading spaces stay part of the field, no comment character;
// records end at a line feed or a carriage return and line feed.
//
// Thread safety: a Reader is used by one thread at a time; it does not own the text, which must
// outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::plugins::delimited {

inline const base::ErrorKind kErrSyntax{"delimited: syntax error"};

class Reader {
 public:
  Reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // Reads the next record into fields. True with a record, false at the end of the text; an error
  // (kErrSyntax) for a malformed record, after which the reader stays failed.
  base::Result<bool> Next(std::vector<std::string>& fields);

  // Bytes consumed so far.
  size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  char delimiter_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace zuvi::plugins::delimited
