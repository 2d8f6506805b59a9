// How the lower layers (files, file operations, streams, decryption, the keys file, the movie rewriter)
// report a failure their caller is expected to handle: a `Status`, or a `Result<T>` that holds either a
// value or the failing Status. Both are [[nodiscard]], so a failure cannot be dropped by accident.
// kelo::Error (framework/Text.h) stays for what ends in the application's error box; Status::Throw()
// turns one into the other where a caller has nothing better to do with it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/Text.h"

namespace kelo {

// What kind of failure a Status reports; the message gives the detail.
enum class StatusCode {
  Ok,
  NotFound,        // nothing at the path, or a folder on the way is missing
  AccessDenied,    // permissions, or a read-only file or disk
  InUse,           // another program holds the file
  Exists,          // something is already where a new file was to go
  IsFolder,        // a folder where a file belongs
  NotRegularFile,  // a device, a pipe or a socket where a file belongs
  TooLarge,        // more than the reader takes
  NoSpace,         // the disk, the quota or the file-size limit is full
  Malformed,       // the bytes are not what they should be
  Io,              // any other failure of the system
};

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure; `message` is English UTF-8 and names what failed, `system_error` is the errno value behind
  // it (on Windows, the one its system error maps onto), or 0.
  Status(StatusCode code, std::string message, int system_error = 0)
      : code_(code), system_error_(system_error), message_(std::move(message)) {
    assert(code != StatusCode::Ok);
  }
  // A failure the system reported as errno `error`: "context: <the system's text>".
  static Status System(int error, std::string_view context);
  // The same with a text of the caller's own in place of the system's.
  static Status System(int error, std::string_view context, std::string_view text);

  bool ok() const noexcept { return code_ == StatusCode::Ok; }
  explicit operator bool() const noexcept { return ok(); }
  StatusCode code() const noexcept { return code_; }
  int system_error() const noexcept { return system_error_; }
  const std::string& message() const noexcept { return message_; }

  // The same failure with "context: " put before its message.
  Status WithContext(std::string_view context) const;
  // Throws kelo::Error with the message. Only for a failure.
  [[noreturn]] void Throw() const;
  // Throws when this is a failure.
  void ThrowIfFailed() const {
    if (!ok()) Throw();
  }

 private:
  StatusCode code_ = StatusCode::Ok;
  int system_error_ = 0;
  std::string message_;
};

// A value, or the Status of the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit, so that `return value;` works
  Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }  // NOLINT: likewise

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  // Success, or the failure.
  const Status& status() const noexcept { return status_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The value, or kelo::Error with the failure's message.
  T ValueOrThrow() && {
    status_.ThrowIfFailed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  Status status_;
};

// The system's text for errno `error`, in UTF-8.
std::string SystemErrorText(int error);
// The kind of failure errno `error` is.
StatusCode StatusCodeOfErrno(int error);
// The reason of a failure in words a user reads in the program's messages (Russian), e.g. "нет доступа".
UString UserReasonText(const Status& status);

}  // namespace kelo
