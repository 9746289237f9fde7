// The one error value of the tool and the result type every operation returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quayline {

// What callers branch on. Operating-system codes are mapped to a kind by the platform
// layer (see platform/os_error.h); callers never look at the message text.
enum class ErrorKind {
  Other,
  NotFound,
  PermissionDenied,   // Windows 5 and 10013; EACCES and EPERM
  FileLocked,         // Windows 32 and 33; EBUSY and ETXTBSY
  DirectoryNotEmpty,  // Windows 145; ENOTEMPTY and EEXIST from a rename or rmdir
  AlreadyExists,
  InvalidInput,
  InvalidData,
  OutOfMemory,
  Unsupported,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  // The operating system's code when the error comes from the system (a Windows error code
  // or an errno value).
  std::optional<std::int64_t> os_code;
  // The chain of causes, outermost first. Each cause carries its own message, kind and code;
  // causes never hold causes of their own (the chain is kept flat).
  std::vector<Error> causes;
  // The call stack recorded at creation when backtraces are enabled; empty otherwise.
  std::string backtrace;
};

// Creates an error value, recording the call stack when backtraces are enabled for the
// process (decided once, on the first error created).
Error make_error(std::string message, ErrorKind kind = ErrorKind::Other);

// Wraps `cause` (and its own causes) behind a new message. The new error takes the kind and
// code of the cause, so callers can still branch on them.
Error error_with_cause(std::string message, Error cause);

// Renders the report that the process entry writes to standard error for a failed run:
// "Error: ", the message, the causes and the backtrace, ended by one line feed.
std::string render_error_report(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status success() {
  return Status();
}

}  // namespace quayline
