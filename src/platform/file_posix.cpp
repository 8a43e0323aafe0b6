// POSIX file access. The Windows build has its own implementation of the same interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.hpp"

namespace tw {
namespace {

Error systemError(const char* step, const std::string& path, int err) {
  return Error::make(std::string(step) + " " + path + ": " + std::strerror(err));
}

}  // namespace

Result<std::unique_ptr<InputFile>> InputFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return systemError("open", path, EISDIR);
  }
  return std::unique_ptr<InputFile>(new InputFile(path, fd));
}

InputFile::~InputFile() {
  ::close(int(handle_));
}

Result<uint64_t> InputFile::seek(int64_t offset, Whence whence) {
  int w = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  if (whence == Whence::Start && offset < 0) return systemError("seek", path_, EINVAL);
  off_t r = ::lseek(int(handle_), off_t(offset), w);
  if (r < 0) return systemError("seek", path_, errno);
  return uint64_t(r);
}

Error InputFile::readExact(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(int(handle_), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", path_, errno);
    }
    if (n == 0) return got == 0 ? errEOF() : errUnexpectedEOF();
    got += size_t(n);
  }
  return Error();
}

Result<uint64_t> InputFile::size() {
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return systemError("seek", path_, errno);
  return uint64_t(st.st_size);
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", path, errno);
  return std::unique_ptr<OutputFile>(new OutputFile(path, fd));
}

OutputFile::~OutputFile() {
  if (open_) ::close(int(handle_));
}

Error OutputFile::write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(int(handle_), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path_, errno);
    }
    done += size_t(n);
  }
  return Error();
}

Error OutputFile::close() {
  open_ = false;
  if (::close(int(handle_)) != 0) return systemError("close", path_, errno);
  return Error();
}

}  // namespace tw
