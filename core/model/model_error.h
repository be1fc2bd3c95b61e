// The outcome of a model-service call.
//
// Three kinds of failure are kept apart by a field, never by message text:
//   - Cancelled: the caller raised its token ("AbortError", "已取消"); every
//     caller treats it as a quiet stop;
//   - Service: a ModelServiceError — a transport or HTTP failure, a time-out,
//     an error reported by the service, a blank answer — with the HTTP status
//     when one applies;
//   - Ordinary: a plain error such as a missing provider or key.
// A failure that happened after visible text had arrived keeps that text in
// `partialText`, so callers can offer to use what was generated.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/result.h"

namespace qn {

inline constexpr const char* kCancelledMessage = "已取消";

enum class ModelErrorKind { Ordinary, Service, Cancelled };

struct ModelError {
  ModelErrorKind kind = ModelErrorKind::Ordinary;
  std::string message;
  std::optional<int> status;
  std::string partialText;

  static ModelError ordinary(std::string msg) {
    return {ModelErrorKind::Ordinary, std::move(msg), std::nullopt, {}};
  }
  static ModelError service(std::string msg, std::optional<int> status = std::nullopt) {
    return {ModelErrorKind::Service, std::move(msg), status, {}};
  }
  static ModelError cancelled() {
    return {ModelErrorKind::Cancelled, kCancelledMessage, std::nullopt, {}};
  }

  bool isCancelled() const { return kind == ModelErrorKind::Cancelled; }
  bool isService() const { return kind == ModelErrorKind::Service; }
  // The error's name as callers of the page know it.
  const char* name() const {
    switch (kind) {
      case ModelErrorKind::Cancelled: return "AbortError";
      case ModelErrorKind::Service: return "ModelServiceError";
      case ModelErrorKind::Ordinary: return "Error";
    }
    return "Error";
  }
};

template <typename T>
class [[nodiscard]] ModelResult {
 public:
  ModelResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  ModelResult(ModelError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  ModelError& error() { return std::get<1>(v_); }
  const ModelError& error() const { return std::get<1>(v_); }

  // The plain form used at the command surface: the message alone.
  Result<T> toResult() && {
    if (ok()) return std::move(value());
    return err(std::move(error().message));
  }

 private:
  std::variant<T, ModelError> v_;
};

using ModelStatus = ModelResult<Unit>;
inline ModelStatus modelOk() { return Unit{}; }

}  // namespace qn
