// Statement parameters: the values that may be bound to a "?" placeholder.
//
// An Arg is a non-owning view of one value: null, a 64-bit integer (every integer type; bool binds
// as 0 or 1), a double, text (std::string, std::string_view, const char*) or a blob
// (std::span<const uint8_t>, std::vector<uint8_t>); std::optional<T> binds as null when empty.
// Text and blobs may contain zero bytes; their whole length is bound. An unsigned value above
// INT64_MAX cannot be stored and makes the statement fail instead of wrapping around.
//
// Thread safety: Arg is a value; it must not outlive the text or bytes it views.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zuvi::sqldb {

class Arg {
 public:
  enum class Kind : uint8_t { kNull, kInt64, kDouble, kText, kBlob, kOutOfRange };

  // Null.
  Arg() = default;

  static Arg Null() { return Arg(); }
  static Arg Int64(int64_t v) {
    Arg a;
    a.kind_ = Kind::kInt64;
    a.i_ = v;
    return a;
  }
  static Arg Double(double v) {
    Arg a;
    a.kind_ = Kind::kDouble;
    a.d_ = v;
    return a;
  }
  // Views text; the text must outlive the Arg.
  static Arg Text(std::string_view v) {
    Arg a;
    a.kind_ = Kind::kText;
    a.p_ = v.data();
    a.n_ = v.size();
    return a;
  }
  // Views bytes; they must outlive the Arg.
  static Arg Blob(std::span<const uint8_t> v) {
    Arg a;
    a.kind_ = Kind::kBlob;
    a.p_ = v.data();
    a.n_ = v.size();
    return a;
  }

  // Any supported value; see the header comment.
  template <typename T>
  static Arg Of(const T& v);

  Kind kind() const { return kind_; }
  int64_t int64() const { return i_; }
  double dbl() const { return d_; }
  std::string_view text() const { return {static_cast<const char*>(p_), n_}; }
  std::span<const uint8_t> blob() const { return {static_cast<const uint8_t*>(p_), n_}; }

 private:
  static Arg OutOfRange() {
    Arg a;
    a.kind_ = Kind::kOutOfRange;
    return a;
  }

  Kind kind_ = Kind::kNull;
  union {
    int64_t i_ = 0;
    double d_;
  };
  const void* p_ = nullptr;
  size_t n_ = 0;
};

namespace internal {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Plain char is left out on purpose: it is too easily meant as text.
template <typename T>
concept BindableInteger = std::integral<T> && !std::same_as<T, char>;

}  // namespace internal

template <typename T>
Arg Arg::Of(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, Arg>) {
    return v;
  } else if constexpr (std::same_as<U, std::nullptr_t> || std::same_as<U, std::nullopt_t>) {
    return Null();
  } else if constexpr (internal::IsOptional<U>::value) {
    return v.has_value() ? Of(*v) : Null();
  } else if constexpr (std::same_as<U, bool>) {
    return Int64(v ? 1 : 0);
  } else if constexpr (internal::BindableInteger<U>) {
    if constexpr (std::is_unsigned_v<U> && sizeof(U) >= sizeof(int64_t)) {
      if (v > static_cast<U>(std::numeric_limits<int64_t>::max())) return OutOfRange();
    }
    return Int64(static_cast<int64_t>(v));
  } else if constexpr (std::floating_point<U>) {
    return Double(static_cast<double>(v));
  } else if constexpr (std::convertible_to<const U&, std::string_view>) {
    return Text(std::string_view(v));
  } else if constexpr (std::convertible_to<const U&, std::span<const uint8_t>>) {
    return Blob(std::span<const uint8_t>(v));
  } else {
    static_assert(sizeof(U) == 0, "this type cannot be bound as a statement parameter");
  }
}

}  // namespace zuvi::sqldb
