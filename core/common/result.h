// Result<T>: the one error type of the core. A call either yields a value or
// an Error: a kind callers can act on (a cancelled job is a quiet stop, a
// busy task kind is not a failure of the work) and a message in the system's
// own words. The kind travels with the error to the page: the bridge answers
// {kind, message} and the page decides by kind, never by the words. Context
// added on the way up goes through withContext, which keeps the kind; an
// error is never rebuilt from its message (the build refuses
// `err(x.error())`, see cmake/check_error_kinds.cmake). Exceptions do not
// cross module boundaries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qn {

// The message every cancelled call ends with.
inline constexpr const char* kCancelledMessage = "已取消";

enum class ErrorKind {
  Other,            // any failure without a kind of its own
  Cancelled,        // the caller raised its cancellation token: a quiet stop
  NotFound,         // the record or file asked for does not exist
  InvalidArgument,  // the arguments were refused before any work was done
  Busy,             // the resource is in use (the connection, a task kind)
  Service,          // the model service failed (transport, HTTP status, a blank answer)
  Conflict,         // a write rested on a revision somebody else has since replaced
};

// The kind's name as the bridge sends it to the page ("Conflict", …).
inline const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::InvalidArgument: return "InvalidArgument";
    case ErrorKind::Busy: return "Busy";
    case ErrorKind::Service: return "Service";
    case ErrorKind::Conflict: return "Conflict";
    case ErrorKind::Other: break;
  }
  return "Other";
}

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  // A model-service failure: the HTTP status when one applies, and the
  // visible text that had arrived before the failure (so callers can offer
  // to use what was generated).
  std::optional<int> status;
  std::string partialText;

  bool isCancelled() const { return kind == ErrorKind::Cancelled; }
  bool isService() const { return kind == ErrorKind::Service; }
  // The error's name as the page's model callers know it.
  const char* name() const {
    switch (kind) {
      case ErrorKind::Cancelled: return "AbortError";
      case ErrorKind::Service: return "ModelServiceError";
      default: return "Error";
    }
  }
};

inline Error err(std::string message) { return Error{ErrorKind::Other, std::move(message), std::nullopt, {}}; }
inline Error cancelledError() { return Error{ErrorKind::Cancelled, kCancelledMessage, std::nullopt, {}}; }
inline Error notFoundError(std::string message) {
  return Error{ErrorKind::NotFound, std::move(message), std::nullopt, {}};
}
inline Error invalidArgumentError(std::string message) {
  return Error{ErrorKind::InvalidArgument, std::move(message), std::nullopt, {}};
}
inline Error busyError(std::string message) { return Error{ErrorKind::Busy, std::move(message), std::nullopt, {}}; }
inline Error serviceError(std::string message, std::optional<int> status = std::nullopt) {
  return Error{ErrorKind::Service, std::move(message), status, {}};
}
inline Error conflictError(std::string message) {
  return Error{ErrorKind::Conflict, std::move(message), std::nullopt, {}};
}

// The same failure told with its context: `prefix` before the message (and
// `suffix` after it). Kind, status and partial text stay as they were.
inline Error withContext(std::string_view prefix, Error e, std::string_view suffix = {}) {
  e.message.insert(0, prefix);
  e.message.append(suffix);
  return e;
}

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
  // The message of the error.
  const std::string& error() const { return std::get<1>(v_).message; }
  // The whole error: kind, message and the model's details.
  Error& failure() { return std::get<1>(v_); }
  const Error& failure() const { return std::get<1>(v_); }
  Error takeError() { return std::move(std::get<1>(v_)); }
  bool cancelled() const { return !ok() && failure().isCancelled(); }

 private:
  std::variant<T, Error> v_;
};

// Result<void> as a plain "ok or error".
struct Unit {};
using Status = Result<Unit>;
inline Status okStatus() { return Unit{}; }

}  // namespace qn

// Propagates the error of an expression yielding a Result, kind included.
#define QN_TRY(expr)                                 \
  do {                                               \
    auto qn_try_r_ = (expr);                         \
    if (!qn_try_r_.ok()) return qn_try_r_.takeError(); \
  } while (0)

#define QN_CONCAT_INNER(a, b) a##b
#define QN_CONCAT(a, b) QN_CONCAT_INNER(a, b)
#define QN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.takeError();         \
  lhs = std::move(tmp.value())
#define QN_ASSIGN_OR_RETURN(lhs, expr) \
  QN_ASSIGN_OR_RETURN_IMPL(QN_CONCAT(qn_r_, __LINE__), lhs, expr)
