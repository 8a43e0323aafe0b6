// POSIX file access. The Windows build has its own implementation of the same interface.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/file.hpp"

namespace tw {
namespace {

Error systemError(const char* step, const std::string& path, int err) {
  return Error::system(std::string(step) + " " + path + ": " + std::strerror(err));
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
  if (::fstat(int(handle_), &st) != 0) return systemError("size", path_, errno);
  return uint64_t(st.st_size);
}

namespace {

int openFile(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder part of `path`, with its last "/", or "" for a name alone.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that `path` names once symbolic links are followed (as far as they exist): a
// replacement goes there, so that the link stays a link. A link's text is taken relative to
// the link's folder, as the system does.
Result<std::string> followLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return systemError("open", path, errno);
    if (size_t(n) >= link.size()) return systemError("open", path, ENAMETOOLONG);
    link.resize(size_t(n));
    p = link.starts_with('/') ? link : folderOf(p) + link;
  }
  return systemError("open", path, ELOOP);
}

// A replaced file keeps its owner, group and permission bits. Any may be refused (a card whose
// file system has none, or a file that is not ours to give away): a user who may not give the
// file to its owner may still give it to a group of theirs, so the group is tried alone too.
void keepOwnerAndMode(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
    [[maybe_unused]] int refused = ::fchown(fd, uid_t(-1), old.st_gid);
  }
  if ((now.st_mode & 07777) != (old.st_mode & 07777)) ::fchmod(fd, old.st_mode & 07777);
}

// In a folder with the sticky bit (such as /tmp) only the owners of a file or of the folder
// may replace the file, while others may still be allowed to write it.
bool onlyOwnersMayReplace(const std::string& folder, const struct stat& old) {
  const uid_t me = ::geteuid();
  struct stat st;
  return me != 0 && old.st_uid != me && ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 &&
         (st.st_mode & S_ISVTX) && st.st_uid != me;
}

// The name under which the system shows the open file `fd`, for linkat to give it a name.
struct FdLink {
  explicit FdLink(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// A file in `folder` without a name (O_TMPFILE), so that nothing is left if the process is
// killed while writing it; -1 where the kernel or the file system has no such files, or where
// /proc, through which the file gets its name, is missing.
int unnamedFile(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = openFile(folder.empty() ? "." : folder, O_TMPFILE | O_WRONLY, 0644);
  if (fd < 0) return -1;
  struct stat opened, shown;
  if (::fstat(fd, &opened) == 0 && ::stat(FdLink(fd).text, &shown) == 0 &&
      opened.st_dev == shown.st_dev && opened.st_ino == shown.st_ino) {
    return fd;
  }
  ::close(fd);
#else
  (void)folder;
#endif
  return -1;
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  Result<std::string> followed = followLinks(path);
  if (!followed.ok()) return followed.err();
  std::unique_ptr<OutputFile> file(new OutputFile(path, std::move(followed).value()));
  const std::string& target = file->target_;
  // Only an existing target is written in place: without O_CREAT, which a sticky folder under
  // fs.protected_regular refuses for another's file even where it may be written.
  auto inPlace = [&]() -> Result<std::unique_ptr<OutputFile>> {
    int fd = openFile(target, O_WRONLY | O_TRUNC);
    if (fd < 0) return systemError("open", path, errno);
    std::string none;
    file->adopt(fd, none, false);
    return std::move(file);
  };

  // An older file must take writes as it is: a rename would replace even a read-only one.
  // Non-blocking, so that a pipe without a reader does not hold the run here.
  struct stat old;
  bool exists = false;
  int fd = openFile(target, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    if (::fstat(fd, &old) != 0) {
      const int code = errno;
      ::close(fd);
      return systemError("open", path, code);
    }
    exists = true;
    ::close(fd);
    if (!S_ISREG(old.st_mode) || onlyOwnersMayReplace(folderOf(target), old)) return inPlace();
  } else if (errno == ENXIO) {
    return inPlace();  // a pipe without a reader: waits for one, as a plain open does
  } else if (errno != ENOENT) {
    return systemError("open", path, errno);
  }

  // Any refusal of an unnamed file leaves the answer to a named one, as before.
  fd = unnamedFile(folderOf(target));
  if (fd >= 0) {
    std::string none;
    file->adopt(fd, none, true);
  }
  while (fd < 0) {
    std::string temporary = folderOf(target) + temporaryFileName(uint64_t(::getpid()));
    fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      file->adopt(fd, temporary, false);
      break;
    }
    if (errno == EEXIST) continue;
    // No new file here, but the old one may be written: as before, in place.
    if (exists && (errno == EACCES || errno == EPERM)) return inPlace();
    return systemError("open", path, errno);
  }
  if (exists) keepOwnerAndMode(fd, old);
  return file;
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard(uint64_t) noexcept {
  if (open_) ::close(int(handle_));
  open_ = false;
  vanishes_ = false;
  if (!temporary_.empty() && ::unlink(temporary_.c_str()) != 0 && errno != ENOENT) {
    warnTemporaryLeft(temporary_);
  }
  temporary_.clear();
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

namespace {

// Flushes `folder` (as folderOf gives it), so that a new name in it survives a power cut. Some
// file systems cannot flush a folder; the file's own bytes are on the disk by then, and the
// name is the file system's to keep.
void flushFolder(const std::string& folder) noexcept {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const int flushed = ::fsync(fd);
  ::close(fd);
}

// Holds back the signals that end a run from outside (a console closed, Ctrl+C, a plain kill)
// while the complete file is named but not yet in place, so that they end it only once it is.
// At this point the run has no other thread that could take them instead.
class TerminationHeld {
 public:
  TerminationHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t before_;
};

// Whether `path` is a name of the open file `fd`.
bool names(const char* path, int fd) noexcept {
  struct stat named, open;
  return ::stat(path, &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// How giving a file its temporary name and renaming it into place went: 0 or the errno of the
// call that failed, and whether the name was given.
struct Placed {
  int code = 0;
  bool named = false;
};

// Gives the open file `fd` the name `temporary` and renames that over `target`. The two calls
// are made by a child process that shares this one's memory while this one waits (vfork), so
// that a run killed between them (kill -9 too) leaves the child to finish: the complete file
// is never left under its temporary name. With no process to spare, they are made here.
Placed nameAndRename(int fd, const char* temporary, const char* target) noexcept {
  const FdLink link(fd);
  // Written by the child, in our memory.
  volatile int code = 0;
  volatile bool named = false;
  auto place = [&]() noexcept {
    if (::linkat(AT_FDCWD, link.text, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) != 0) {
      code = errno;
      return;
    }
    named = true;
    if (::rename(temporary, target) != 0) code = errno;
  };
  TerminationHeld held;
  const pid_t child = ::vfork();
  if (child == 0) {
    place();
    ::_exit(0);
  }
  if (child < 0) {
    place();
  } else {
    // This one resumes once the child has ended. With SIGCHLD ignored the system reaps it, and
    // the wait ends with status 0, as for a child that ended well.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended on its own by a signal may have stopped before either call, or between
    // them (perhaps before it could note the name given): what it did not do is done here. A
    // temporary name already gone was renamed.
    if (!WIFEXITED(status) && code == 0) {
      if (!named) named = names(temporary, fd);
      if (!named) {
        place();
      } else if (::rename(temporary, target) != 0 && errno != ENOENT) {
        code = errno;
      }
    }
  }
  return {code, named};
}

}  // namespace

Error OutputFile::commit() {
  const int fd = int(handle_);
  // Made first: once the file is in place, nothing may run out of memory.
  const std::string folder = folderOf(target_);
  auto fail = [&](const char* step, int code) {
    discard();
    return systemError(step, path_, code);
  };
  // On the disk before it takes the old file's name: "成功" then means the file survives a
  // power cut, and the rename, which some file systems (ext4) have flush a file that they put
  // in place of another, has nothing left to write while the file is named but not in place.
  if (::fdatasync(fd) != 0) return fail("write", errno);
  const bool inPlace = !vanishes_ && temporary_.empty();
  if (vanishes_) {
    // No older file: the new one takes the target's name itself, and is never seen under
    // another.
    if (::linkat(AT_FDCWD, FdLink(fd).text, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      vanishes_ = false;
    } else if (errno != EEXIST) {
      return fail("write", errno);
    }
  }
  if (vanishes_) {
    // A link cannot replace a file: an older one (or one made meanwhile) is replaced by a
    // rename from a temporary name, given only for that moment.
    for (;;) {
      std::string temporary = folder + temporaryFileName(uint64_t(::getpid()));
      const Placed placed = nameAndRename(fd, temporary.c_str(), target_.c_str());
      if (placed.named && placed.code == 0) break;
      if (placed.named) {
        temporary_.swap(temporary);
        return fail("write", placed.code);
      }
      if (placed.code != EEXIST) return fail("write", placed.code);
    }
    vanishes_ = false;
  } else if (!temporary_.empty()) {
    // Named from the start, where the file system has no unnamed files.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("write", errno);
    temporary_.clear();
  }
  open_ = false;
  // Once the file is in place its bytes are on the disk: only a file written in place can
  // still fail to close.
  if (::close(fd) != 0 && inPlace) return systemError("close", path_, errno);
  if (!inPlace) flushFolder(folder);
  return Error();
}

}  // namespace tw
