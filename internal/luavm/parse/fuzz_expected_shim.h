// Fuzz build only (clang 14): libstdc++ 12 hides <expected> from compilers that report an older
// concepts level, so this minimal stand-in supplies the part of std::expected the compiler's code
// uses. It is force-included into the fuzz target and nowhere else.
#pragma once

#include <expected>
#include <optional>
#include <utility>

#if !defined(__cpp_lib_expected)
namespace std {

template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

template <class T, class E>
class expected {
 public:
  template <class U = T>
  expected(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT
  template <class G>
  expected(unexpected<G> u) : error_(std::move(u).error()) {}  // NOLINT

  explicit operator bool() const { return value_.has_value(); }
  bool has_value() const { return value_.has_value(); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<T> value_;
  std::optional<E> error_;
};

template <class E>
class expected<void, E> {
 public:
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : error_(std::move(u).error()) {}  // NOLINT
  explicit operator bool() const { return !error_.has_value(); }
  E& error() & { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace std
#endif
