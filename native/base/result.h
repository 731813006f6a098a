/*
 * Lets a function hand back either its outcome or a failure message as an ordinary return value.
 * The primary template keeps both in a variant told apart by index, while the void specialisation
 * needs only a flag beside its message. Both convert implicitly from Failure, so `return
 * fail(...)` works whatever the Result carries.
 */
#pragma once

// The answer of every back-end operation: a value, or one fixed Turkish sentence for the user.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace penwise {

struct Failure {
  std::string message;
};

inline Failure fail(std::string_view sentence) { return Failure{std::string(sentence)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : data_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access when a failure is held, so check ok() first; the
  // dereference operators come through here too.
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  Failure failure() const { return std::get<1>(data_); }

 private:
  std::variant<T, Failure> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success, whereas the primary template's error() throws there.
  const std::string& error() const { return failure_.message; }
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
  bool failed_ = false;
};

}  // namespace penwise
