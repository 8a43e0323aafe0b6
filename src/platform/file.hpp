// File access: a read-only, seekable input and output files that replace whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tw {

enum class Whence { Start, Current, End };

// A span of a file's bytes, [begin, end).
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// A readable, seekable byte stream. Errors of the system name the step and the path:
// "read PATH: reason", "seek PATH: reason", "size PATH: reason".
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

// A new version of the file at `path`, replaced whole or not at all: written into a temporary
// file beside it, which commit() puts in its place in one step. Until then an older file stays
// byte for byte; a failure, destruction without commit(), or a killed process leaves no
// temporary file (unnamed until commit() on Linux, marked for deletion on Windows). Where no
// replacement can be made (a folder that refuses new files, a sticky folder, a device), the
// target is written in place. On Windows a target held open gets the complete temporary file
// copied in, the target made as long as the new text first; should the copy fail, the temporary
// file is kept and the error names it. Errors name the step and the path: "open PATH: reason",
// "write PATH: reason", "close PATH: reason". docs/behaviour.md tells each case with its reason.
class OutputFile {
 public:
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Writes all of `data`.
  Error write(std::string_view data);
  // Closes the file and puts it in place of the target.
  Error commit();

  // Paths as the system takes them: UTF-16 on Windows, so that removing the temporary file
  // needs no conversion (and no memory) on the way out.
#ifdef _WIN32
  using SystemPath = std::wstring;
#else
  using SystemPath = std::string;
#endif

 private:
  // The object is made before the file, so that no failed allocation can come between making
  // the temporary file and owning it.
  OutputFile(std::string path, SystemPath target)
      : path_(std::move(path)), target_(std::move(target)) {}
  // Takes the open file; `temporary` (swapped in, so nothing is allocated) is its name, or
  // empty when the target itself is open or the file has no name yet. `vanishes`: the system
  // removes the file when the process ends (unnamed, or marked for deletion).
  void adopt(intptr_t handle, SystemPath& temporary, bool vanishes) noexcept {
    handle_ = handle;
    open_ = true;
    vanishes_ = vanishes;
    temporary_.swap(temporary);
  }
  // Closes the handle if open and removes the temporary file if there is one; says so on
  // standard error when it cannot. `retryUntil` (Windows: a GetTickCount64 time, 0 for a full
  // budget from now) ends the waiting for other programs' handles.
  void discard(uint64_t retryUntil = 0) noexcept;
  std::string path_;      // as given, for messages
  SystemPath target_;     // the file to replace
  SystemPath temporary_;  // empty when written in place, unnamed, or once committed
  intptr_t handle_ = -1;
  bool open_ = false;
  bool vanishes_ = false;  // an unnamed temporary file, or one marked for deletion
};

// The name of the temporary file of a replacement (no folder): ".trackwright-", 16 hexadecimal
// digits and ".tmp", a form no user file has. The digits mix the process id, the clock and a
// count of the names made, so a name taken by another run is met rarely; the platform layers
// then ask for the next one.
std::string temporaryFileName(uint64_t processId);

// Says on standard error that the temporary file at `path` (as the user would write it) was
// left behind: "警告: 无法删除临时文件 PATH，可以手动删除。". Never fails.
void warnTemporaryLeft(const std::string& path) noexcept;

}  // namespace tw
