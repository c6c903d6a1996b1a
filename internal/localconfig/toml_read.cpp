#include "internal/localconfig/toml_read.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace zuvi::config {
namespace {

// A scan of the text that knows just enough of the grammar to find keys: strings and comments are
// skipped, brackets are tracked, and a key is what stands at the start of a line, inside a table
// header, or after "{" or "," of an inline table, up to its "=" or "]".
class KeyScanner {
 public:
  explicit KeyScanner(std::string_view text) : text_(text) {}

  base::Status Run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
        if (brackets_.empty()) expect_key_ = true, in_header_ = false;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        continue;
      }
      if (expect_key_) {
        if (c == '[' && brackets_.empty() && !in_header_) {
          in_header_ = true;
          ++pos_;
          if (pos_ < text_.size() && text_[pos_] == '[') ++pos_;
          continue;
        }
        ZUVI_RETURN_IF_ERROR(Key());
        expect_key_ = false;
        continue;
      }
      if (c == '"' || c == '\'') {
        SkipString();
        continue;
      }
      switch (c) {
        case '[':
        case '{':
          brackets_.push_back(c);
          expect_key_ = c == '{';
          break;
        case ']':
        case '}':
          if (!brackets_.empty()) brackets_.pop_back();
          break;
        case ',':
          expect_key_ = !brackets_.empty() && brackets_.back() == '{';
          break;
        default:
          break;
      }
      ++pos_;
    }
    return {};
  }

 private:
  // Reads one key from pos_ up to (not including) the character that ends it.
  base::Status Key() {
    const size_t start = pos_;
    const int line = line_;
    size_t parts = 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        SkipString();
      } else if (c == '.') {
        ++parts;
        ++pos_;
      } else if (c == '=' || c == ']' || c == '}' || c == '\n' || c == '#' || c == ',') {
        break;
      } else {
        ++pos_;
      }
      if (parts > kMaxTomlKeyParts) {
        return base::Err(
            fmt::format("toml: line {}: key has more than {} parts", line, kMaxTomlKeyParts));
      }
      if (pos_ - start > kMaxTomlKeyBytes) {
        return base::Err(
            fmt::format("toml: line {}: key is longer than {} bytes", line, kMaxTomlKeyBytes));
      }
    }
    return {};
  }

  // Skips a basic, literal or multi-line string starting at pos_ (an unterminated one runs to
  // the end of its line, or of the text for a multi-line one; the parser reports it).
  void SkipString() {
    const char q = text_[pos_];
    const bool multi = text_.substr(pos_, 3) == std::string(3, q);
    pos_ += multi ? 3 : 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\' && q == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++line_;
        pos_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi) return;
        ++line_;
      }
      if (c == q) {
        if (!multi) {
          ++pos_;
          return;
        }
        if (text_.substr(pos_, 3) == std::string(3, q)) {
          pos_ += 3;
          // A closing delimiter may carry up to two more quotes of content.
          while (pos_ < text_.size() && text_[pos_] == q) ++pos_;
          return;
        }
      }
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  bool expect_key_ = true;
  bool in_header_ = false;
  std::vector<char> brackets_;
};

}  // namespace

base::Status CheckTomlKeys(std::string_view text) { return KeyScanner(text).Run(); }

base::Result<toml::table> ReadToml(std::string_view text) {
  ZUVI_RETURN_IF_ERROR(CheckTomlKeys(text));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return base::Err(fmt::format("toml: line {}: {}", e.source().begin.line, e.description()));
  }
}

}  // namespace zuvi::config
