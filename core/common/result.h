// Result<T>: the one error type of the core. A call either yields a value or
// a message string in the system's own words; the dispatcher is the only
// place where a message becomes the reply string. Exceptions do not cross
// module boundaries.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qn {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Error takeError() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Result<void> as a plain "ok or message".
struct Unit {};
using Status = Result<Unit>;
inline Status okStatus() { return Unit{}; }

}  // namespace qn

// Propagates the error of an expression yielding a Result.
#define QN_TRY(expr)                                        \
  do {                                                      \
    auto qn_try_r_ = (expr);                                \
    if (!qn_try_r_.ok()) return ::qn::err(qn_try_r_.error()); \
  } while (0)

#define QN_CONCAT_INNER(a, b) a##b
#define QN_CONCAT(a, b) QN_CONCAT_INNER(a, b)
#define QN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return ::qn::err(tmp.error());  \
  lhs = std::move(tmp.value())
#define QN_ASSIGN_OR_RETURN(lhs, expr) \
  QN_ASSIGN_OR_RETURN_IMPL(QN_CONCAT(qn_r_, __LINE__), lhs, expr)
