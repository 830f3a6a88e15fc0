// Result<T>: a value or an Error holding the user-facing text (word for word what the pages show) plus an
// optional detail for the log. Commands answer Result<Json>; Result<void> for operations with no value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace parlavine {

struct Error {
  std::string text;    // shown to the user unchanged
  std::string detail;  // log only; never secrets or transcript text
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  Error&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  Error&& take_error() { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

inline Error make_error(std::string text, std::string detail = {}) {
  return Error{std::move(text), std::move(detail)};
}

}  // namespace parlavine

// Propagates an error: PV_TRY(auto x, expr) or PV_TRY_VOID(expr).
#define PV_CONCAT_(a, b) a##b
#define PV_CONCAT(a, b) PV_CONCAT_(a, b)
#define PV_TRY(decl, expr)                                      \
  auto PV_CONCAT(pv_r_, __LINE__) = (expr);                     \
  if (!PV_CONCAT(pv_r_, __LINE__).ok())                         \
    return PV_CONCAT(pv_r_, __LINE__).take_error();             \
  decl = std::move(PV_CONCAT(pv_r_, __LINE__)).value()
#define PV_TRY_VOID(expr)                                       \
  do {                                                          \
    auto pv_r_ = (expr);                                        \
    if (!pv_r_.ok()) return pv_r_.take_error();                 \
  } while (0)
