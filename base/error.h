// Errors as values.
//
// An Error carries a message, optionally a sentinel kind (compared by identity), optionally a cause
// (the error it wraps), optionally a list of joined errors, and optionally a typed detail (for
// example the SQLite result code of a failed statement). Errors are returned, never thrown.
//
//   inline const base::ErrorKind kErrNotFound{"store: not found"};
//   return base::Err(kErrNotFound);                       // message "store: not found"
//   return base::Err(base::Wrap(err, "identity"));         // "identity: <err>", still Is(err's kind)
//   if (err.Is(kErrNotFound)) ...                          // walks causes and joined errors
//
// Thread safety: Error is a value; distinct objects may be used from distinct threads freely, and a
// const Error may be read from many threads at once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuvi::base {

// A sentinel kind. Define each once, as a namespace-scope `inline const`, and compare errors against
// it with Error::Is. Two kinds with the same text are still different kinds.
class ErrorKind {
 public:
  explicit constexpr ErrorKind(std::string_view text) : text_(text) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Typed information attached to an error, recovered with Error::As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with a message and no kind.
  explicit Error(std::string message);
  // The sentinel itself; the message is the kind's text.
  Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor): sentinels read naturally
  // A sentinel with its own message (Is(kind) holds, the text differs).
  Error(const ErrorKind& kind, std::string message);

  const std::string& message() const { return message_; }
  const ErrorKind* kind() const { return kind_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The errors joined into this one (empty unless made by Join).
  std::span<const Error> joined() const { return joined_; }

  // True when this error, any cause in its chain or any joined error has the kind.
  bool Is(const ErrorKind& kind) const;

  // The first detail of type T along the chain (this, causes, joined errors), or nullptr.
  template <typename T>
  const T* As() const {
    if (auto* d = dynamic_cast<const T*>(detail_.get())) return d;
    if (cause_) {
      if (auto* d = cause_->As<T>()) return d;
    }
    for (const Error& e : joined_) {
      if (auto* d = e.As<T>()) return d;
    }
    return nullptr;
  }

  // Attaches a typed detail; returns *this for chaining.
  Error& WithDetail(std::shared_ptr<const ErrorDetail> detail) & {
    detail_ = std::move(detail);
    return *this;
  }
  Error&& WithDetail(std::shared_ptr<const ErrorDetail> detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
  }

  friend Error Wrap(Error err, std::string_view prefix);
  friend Error WrapAs(const ErrorKind& kind, Error err, std::string_view prefix);
  friend Error Join(std::vector<Error> errors);

 private:
  Error() = default;

  std::string message_;
  const ErrorKind* kind_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::vector<Error> joined_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// "prefix: <message of err>", keeping err as the cause (so Is and As still see through it).
Error Wrap(Error err, std::string_view prefix);
// Like Wrap, but the new error also has its own kind (a classification added on top of a cause).
Error WrapAs(const ErrorKind& kind, Error err, std::string_view prefix);
// The errors' messages one per line; Is matches any of them. Joining one error returns it as is.
// REQUIRES: errors is not empty.
Error Join(std::vector<Error> errors);

namespace internal {
template <typename V, typename E>
std::true_type IsExpected(const std::expected<V, E>*);  // a Result too
std::false_type IsExpected(const void*);
template <typename U>
inline constexpr bool kIsExpected = decltype(IsExpected(static_cast<const U*>(nullptr)))::value;
template <typename U>
inline constexpr bool kIsUnexpected = false;
template <typename E>
inline constexpr bool kIsUnexpected<std::unexpected<E>> = true;
template <typename U>
inline constexpr bool kIsOptional = false;
template <typename V>
inline constexpr bool kIsOptional<std::optional<V>> = true;
// A value that a Result<T> compares with as with its own value: T is not void, and U is not an
// expected, an unexpected or an optional (which compares with a Result through its own operators).
template <typename U, typename T>
concept PlainValue = !std::is_void_v<T> && !kIsExpected<U> && !kIsUnexpected<U> && !kIsOptional<U>;
}  // namespace internal

// A value or the error that prevented it. It is a std::expected that may not be dropped: a call
// whose Result is left unused does not compile (-Werror), so every error is handled, passed on, or
// ignored in plain sight with IgnoreError and a reason.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  constexpr Result() = default;
  // From the plain std::expected that std::expected's own members return.
  constexpr Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  constexpr Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)

  // std::expected's comparisons take the base class, which makes some of them ambiguous for a class
  // derived from it (a value compared with a Result looked like a Result compared with a value).
  template <typename U>
  friend constexpr bool operator==(const Result& x, const Result<U>& y) {
    return static_cast<const Base&>(x) == static_cast<const std::expected<U, Error>&>(y);
  }
  template <internal::PlainValue<T> U>
  friend constexpr bool operator==(const Result& x, const U& v) {
    return x.has_value() && static_cast<bool>(*x == v);
  }
};

using Status = Result<void>;

// Drops a Status or Result on purpose. The reason says why the error changes nothing for the
// caller (for example: best-effort clean-up on a path that already reports a failure).
template <typename T>
constexpr void IgnoreError(const Result<T>& /*result*/, std::string_view /*reason*/) {}

inline std::unexpected<Error> Err(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Err(const ErrorKind& kind) { return Err(Error(kind)); }
inline std::unexpected<Error> Err(const ErrorKind& kind, std::string message) {
  return Err(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Err(std::string message) { return Err(Error(std::move(message))); }
inline std::unexpected<Error> Err(const char* message) { return Err(Error(std::string(message))); }

// The common failures that many packages report; each package adds its own.
inline const ErrorKind kErrEOF{"EOF"};
inline const ErrorKind kErrUnexpectedEOF{"unexpected EOF"};
inline const ErrorKind kErrUnsupported{"unsupported"};

}  // namespace zuvi::base

#define ZUVI_CONCAT_INNER_(a, b) a##b
#define ZUVI_CONCAT_(a, b) ZUVI_CONCAT_INNER_(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define ZUVI_RETURN_IF_ERROR(expr)                                   \
  do {                                                               \
    auto&& zuvi_status_ = (expr);                                    \
    if (!zuvi_status_) return ::zuvi::base::Err(std::move(zuvi_status_).error()); \
  } while (0)

// `ZUVI_ASSIGN_OR_RETURN(auto x, F());` declares x from a Result's value, or returns its error.
#define ZUVI_ASSIGN_OR_RETURN(lhs, expr) \
  ZUVI_ASSIGN_OR_RETURN_IMPL_(ZUVI_CONCAT_(zuvi_result_, __LINE__), lhs, expr)
#define ZUVI_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                      \
  auto tmp = (expr);                                                     \
  if (!tmp) return ::zuvi::base::Err(std::move(tmp).error());            \
  lhs = std::move(*tmp)
