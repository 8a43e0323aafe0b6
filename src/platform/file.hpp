// File access: a read-only, seekable input and whole-file output.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tw {

enum class Whence { Start, Current, End };

// A readable, seekable byte stream. Errors of the system name the step and the path:
// "read PATH: reason", "seek PATH: reason".
class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  // Moves the position; returns the new absolute position. A position that would be negative
  // or of 2^63 or more is refused with an error.
  virtual Result<uint64_t> seek(int64_t offset, Whence whence) = 0;
  // Reads exactly out.size() bytes. errEOF() when no byte was left, errUnexpectedEOF() when
  // only some were (those are consumed), else the system's error. Reading 0 bytes succeeds.
  virtual Error readExact(std::span<uint8_t> out) = 0;
  // Total length of the stream.
  virtual Result<uint64_t> size() = 0;

  // Absolute seek with an unsigned position; positions from 2^63 on are refused.
  Result<uint64_t> seekTo(uint64_t pos);
};

// The input file, opened read-only; others may go on writing, renaming or deleting it while it
// is open. Closed when destroyed. `path` is UTF-8.
class InputFile final : public ReadSeeker {
 public:
  // Error text "open PATH: reason".
  static Result<std::unique_ptr<InputFile>> open(const std::string& path);
  ~InputFile() override;
  Result<uint64_t> seek(int64_t offset, Whence whence) override;
  Error readExact(std::span<uint8_t> out) override;
  Result<uint64_t> size() override;

 private:
  InputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_;
};

// A byte stream over a block in memory (tests, fuzzing). Does not own the bytes.
class MemoryFile final : public ReadSeeker {
 public:
  explicit MemoryFile(std::span<const uint8_t> data) : data_(data) {}
  Result<uint64_t> seek(int64_t offset, Whence whence) override;
  Error readExact(std::span<uint8_t> out) override;
  Result<uint64_t> size() override { return data_.size(); }

 private:
  std::span<const uint8_t> data_;
  uint64_t pos_ = 0;
};

// A file being written: created or truncated (permission bits 0644 for a new file). Errors
// name the failed step and the path: "open PATH: reason", "write PATH: reason",
// "close PATH: reason". Destroyed without close(), it is closed and a failure is ignored.
class OutputFile {
 public:
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Writes all of `data`.
  Error write(std::string_view data);
  Error close();

 private:
  OutputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_;
  bool open_ = true;
};

// Creates or truncates `path`, writes all of `data` and closes it; the first failed step's
// error.
Error writeWholeFile(const std::string& path, std::string_view data);

}  // namespace tw
