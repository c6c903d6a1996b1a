#include "internal/plugins/delimited/delimited.h"

namespace zuvi::plugins::delimited {

base::Result<bool> Reader::Next(std::vector<std::string>& fields) {
  fields.clear();
  if (failed_) return base::Err(kErrSyntax);
  // Blank lines are skipped.
  while (pos_ < text_.size()) {
    if (text_[pos_] == '\n') {
      ++pos_;
    } else if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
      pos_ += 2;
    } else {
      break;
    }
  }
  if (pos_ >= text_.size()) return false;

  auto fail = [this, &fields]() -> base::Result<bool> {
    failed_ = true;
    fields.clear();
    return base::Err(kErrSyntax);
  };
  auto at_line_end = [this](size_t i) {
    return i >= text_.size() || text_[i] == '\n' ||
           (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n');
  };
  auto skip_line_end = [this](size_t& i) {
    if (i < text_.size()) i += text_[i] == '\r' ? 2 : 1;
  };

  size_t i = pos_;
  for (;;) {
    std::string field;
    if (i < text_.size() && text_[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text_.size()) return fail();  // unterminated quoted field
        char c = text_[i];
        if (c == '"') {
          if (i + 1 < text_.size() && text_[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(c);
        ++i;
      }
      fields.push_back(std::move(field));
      if (at_line_end(i)) {
        skip_line_end(i);
        pos_ = i;
        return true;
      }
      if (text_[i] != delimiter_) return fail();  // text after a closing quote
      ++i;
      continue;
    }
    while (!at_line_end(i) && text_[i] != delimiter_) {
      if (text_[i] == '"') return fail();  // bare quote in an unquoted field
      field.push_back(text_[i]);
      ++i;
    }
    fields.push_back(std::move(field));
    if (at_line_end(i)) {
      skip_line_end(i);
      pos_ = i;
      return true;
    }
    ++i;  // the delimiter
  }
}

}  // namespace zuvi::plugins::delimited
