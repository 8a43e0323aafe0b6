/*
 * Keeps each failure in an immutable shared node; wrapping makes a new node that holds the old
 * error as its cause.
 */
#include "platform/error.hpp"

namespace tw {

void contractViolated(const char* rule) {
  throw ContractViolation(rule);
}

struct Error::Node {
  std::string message;
  Error cause;
  bool system = false;  // of this error or of one it wraps
};

Error Error::make(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), Error()}));
}

Error Error::system(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), Error(), true}));
}

Error Error::wrap(std::string prefix, const Error& cause) {
  prefix += cause.message();
  // The flag is copied up at each wrap, so fromSystem() need not walk the chain.
  return Error(std::make_shared<const Node>(Node{std::move(prefix), cause, cause.fromSystem()}));
}

const std::string& Error::message() const {
  // Static, because the returned reference must outlive the call.
  static const std::string empty;
  return node_ ? node_->message : empty;
}

Error Error::cause() const {
  return node_ ? node_->cause : Error();
}

bool Error::fromSystem() const {
  return node_ && node_->system;
}

const Error& errEOF() {
  // Made once: equality compares nodes, so a second error reading "EOF" would not match.
  static const Error e = Error::make("EOF");
  return e;
}

const Error& errUnexpectedEOF() {
  static const Error e = Error::make("unexpected EOF");
  return e;
}

}  // namespace tw
