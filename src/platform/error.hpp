// Errors as values: a message and an optional cause. An empty Error means success.
// Both Error and Result must be looked at: dropping a returned one does not compile.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tw {

// A rule of the program itself was broken: a bug, never bad input. The checks throw it instead
// of going on into undefined behaviour, in every build. runMain reports it as an internal error
// once the stack has unwound (so temporary files are gone and the video is closed); where
// nothing catches it (tools, fuzzing), the program terminates. `what()` names the rule.
class ContractViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws ContractViolation for `rule`; kept out of line so the checks stay small.
[[noreturn]] void contractViolated(const char* rule);

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with the given text and no cause.
  static Error make(std::string message);
  // An error raised on top of `cause`; its text is `prefix` followed by the cause's text,
  // and the cause stays reachable through cause().
  static Error wrap(std::string prefix, const Error& cause);
  // A failure of the system itself (a read, seek, size or write it refused), with its text.
  // It says nothing of the data, so no reader may take it for a property of the file.
  static Error system(std::string message);

  explicit operator bool() const { return node_ != nullptr; }
  // Empty text for the empty error.
  const std::string& message() const;
  Error cause() const;
  // Whether this error, or one it wraps, is a failure of the system.
  bool fromSystem() const;

  // Identity: two errors are equal only when they are the same object (or both empty).
  // != follows from it.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Returns the error of `expr` from the calling function, if it has one; reads on otherwise.
#define TW_TRY(expr)                                              \
  do {                                                            \
    if (::tw::Error tw_try_error_ = (expr)) return tw_try_error_; \
  } while (false)

// The clean end: no byte of the wanted field was left. Message "EOF".
const Error& errEOF();
// The short end: only part of the wanted field was left. Message "unexpected EOF".
const Error& errUnexpectedEOF();

// Either a value (success) or a non-empty error (failure), never both. Made from either one:
// `return value;` or `return err;`. Making one from the empty error, or reading the value of a
// failure, is a bug: a ContractViolation in every build.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // The value made in place from `args`, with no temporary T to move (a move of a variant is a
  // visit of every alternative).
  template <class... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : value_(std::in_place, std::forward<Args>(args)...) {}
  Result(Error err) : err_(std::move(err)) {
    if (!err_) [[unlikely]]
      contractViolated("failed result without an error");
  }

  bool ok() const { return !err_; }
  // The failure; empty on success.
  const Error& err() const { return err_; }

  T& value() & {
    checkOk();
    return *value_;
  }
  const T& value() const& {
    checkOk();
    return *value_;
  }
  T value() && {
    checkOk();
    return std::move(*value_);
  }

 private:
  void checkOk() const {
    if (err_) [[unlikely]]
      contractViolated("value of a failed result");
  }

  std::optional<T> value_;
  Error err_;
};

}  // namespace tw
