// Errors as values: a message and an optional cause. An empty Error means success.
// Both Error and Result must be looked at: dropping a returned one does not compile.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tw {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with the given text and no cause.
  static Error make(std::string message);
  // An error raised on top of `cause`; its text is `prefix` followed by the cause's text,
  // and the cause stays reachable through cause() and is().
  static Error wrap(std::string prefix, const Error& cause);

  explicit operator bool() const { return node_ != nullptr; }
  // Empty text for the empty error.
  const std::string& message() const;
  Error cause() const;
  // True when this error or any error in its cause chain is `target` (identity, not text).
  bool is(const Error& target) const;

  // Identity: two errors are equal only when they are the same object (or both empty).
  // != follows from it.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// The clean end: no byte of the wanted field was left. Message "EOF".
const Error& errEOF();
// The short end: only part of the wanted field was left. Message "unexpected EOF".
const Error& errUnexpectedEOF();

// Either a value (success) or a non-empty error (failure), never both. Made from either one:
// `return value;` or `return err;`. Reading the value of a failure is a bug; debug builds
// stop there.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) { assert(err_ && "a failed Result needs an error"); }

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
  void checkOk() const { assert(ok() && "value() of a failed Result"); }

  std::optional<T> value_;
  Error err_;
};

}  // namespace tw
