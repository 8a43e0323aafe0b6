// Errors as values: a message and an optional cause. An empty Error means success.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace tw {

class Error {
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

// A value together with an error; the value is meaningful only when err is empty.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace tw
