// Statement texts that can hold no outside input.
//
// A Sql is built only from string literals (the constructor is consteval), by joining such texts
// and by placeholder lists. There is no way to turn a runtime std::string into a Sql, so every
// outside value reaches SQLite as a bound parameter and never as statement text:
//
//   Sql q = Sql("SELECT id FROM items WHERE id IN (") + Sql::Placeholders(ids.size()) + Sql(")");
//
// Thread safety: Sql is a value; distinct objects may be used from distinct threads freely.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zuvi::sqldb {

class Sql {
 public:
  // A literal costs no allocation: the text stays in static storage.
  template <size_t N>
  consteval Sql(
      const char (&text)[N])  // NOLINT(google-explicit-constructor): literals read naturally
      : literal_(text, N - 1) {}
  Sql() = default;
  Sql(const Sql& other)
      : literal_(other.literal_),
        owned_(other.owned_ ? std::make_unique<std::string>(*other.owned_) : nullptr) {}
  Sql& operator=(const Sql& other) {
    if (this != &other) *this = Sql(other);
    return *this;
  }
  Sql(Sql&&) noexcept = default;
  Sql& operator=(Sql&&) noexcept = default;

  // "?, ?, ?" with n placeholders (empty for 0), for IN lists and multi-row VALUES.
  static Sql Placeholders(size_t n);

  // The text; valid while this Sql lives and is not changed.
  std::string_view text() const { return owned_ ? std::string_view(*owned_) : literal_; }
  bool empty() const { return text().empty(); }

  Sql& operator+=(const Sql& other);
  friend Sql operator+(Sql a, const Sql& b) {
    a += b;
    return a;
  }

 private:
  std::string_view literal_;
  // Only joined texts own storage (behind a pointer, so that a literal stays a constant).
  std::unique_ptr<std::string> owned_;
};

}  // namespace zuvi::sqldb
