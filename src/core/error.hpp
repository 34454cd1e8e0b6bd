// The one error type of the project: a message plus an optional cause.
//
// Its display is the message alone (what a page receives as a command's error); start-up failures
// print the whole chain with `chain()`. Results are `Result<T> = std::expected<T, Error>`.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvanta {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The outermost message only.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // Every message from the outermost to the innermost, joined with ": ".
  std::string chain() const {
    std::string text = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
      text += ": ";
      text += e->message_;
    }
    return text;
  }

  friend bool operator==(const Error& a, const Error& b) {
    if (a.message_ != b.message_) return false;
    if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
    return *a.cause_ == *b.cause_;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;  // Shared so that errors stay cheap to copy.
};

template <class T>
using Result = std::expected<T, Error>;

// Status of an operation with no value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

// Wraps the error of `result`, if any, in a context message.
template <class T>
Result<T> with_context(Result<T> result, std::string_view message) {
  if (result) return result;
  return std::unexpected(Error(std::string(message), std::move(result.error())));
}

}  // namespace korvanta
