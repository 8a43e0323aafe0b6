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

// A new version of the file at `path`, replaced whole or not at all. It is written into a new
// temporary file in the same folder (see temporaryFileName), which commit() puts in place of
// `path` in one step. Until then an older file there stays byte for byte; a failure, or
// destruction without commit(), removes the temporary file. A process killed while it writes
// leaves no temporary file either: on Linux the file has no name until commit() names it just
// before the rename (O_TMPFILE, where the file system has it; elsewhere it is named from the
// start), on Windows it is marked for deletion from the moment it is made, and the mark is off
// only while a rename is tried (through the open handle) and while the file is copied in
// place, so the system removes it with the process's handles.
//
// An existing file at `path` is first opened for writing, without creating or truncating it,
// and closed again: one that may not be written (read-only, a folder, no permission, in use;
// on Windows also a hidden or system file) is refused with the reason the system gives, as an
// in-place open would be. A symbolic link is followed: the file it points to is replaced, from
// a temporary file in that file's folder. A replaced file keeps its permission bits and, as
// far as the system lets us, its owner and group (POSIX); a new one gets 0644 under the umask.
//
// Written in place instead (truncated, as a plain open does): a target that exists in a folder
// that refuses new files (no permission) or lets only the file's owner replace it (the sticky
// bit), and one that is not a regular file (a device, a pipe), which a replacement would swap
// for a regular file. On Windows also a target that another program holds open without letting
// it be replaced (a viewer showing it), or whose replacement is refused for 5 seconds (a
// scanner reading it): commit() then copies the complete temporary file into it, after making
// the target as long as the new text, so that a disk without that much room refuses before any
// old byte is overwritten. If the copy fails, the temporary file is kept and the error says
// where: "write PATH: reason（新内容已完整保存在: TEMPORARY）".
//
// Errors name the step and the path as given: "open PATH: reason", "write PATH: reason",
// "close PATH: reason"; a refused replacement is "write PATH: reason". A temporary file that
// cannot be removed is named in a warning on standard error (see warnTemporaryLeft); on
// Windows the waits for other programs' handles take 5 seconds at most in all.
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
