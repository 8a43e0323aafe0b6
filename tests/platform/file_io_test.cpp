// The input file and whole-file output of the system's file layer, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#endif
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "platform/file.hpp"
#include "platform/fixtures.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class FileIo : public tw::testing::TempDirTest {
 protected:
  std::string path(const char8_t* name) const { return utf8(dir_ / fs::path(name)); }
};

// "STEP PATH: reason", with a reason and no line end after it.
void expectSystemError(const Error& err, const std::string& step, const std::string& path) {
  ASSERT_TRUE(err);
  const std::string& m = err.message();
  std::string prefix = step + " " + path + ": ";
  EXPECT_EQ(m.substr(0, prefix.size()), prefix) << m;
  EXPECT_GT(m.size(), prefix.size()) << m;
  EXPECT_NE(m.back(), '\n') << m;
  EXPECT_NE(m.back(), '\r') << m;
}

// Reads a whole file; "<none>" when there is no such file.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    out.push_back(utf8(e.path().filename()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FileIo, WritesBytesUnchangedAndReadsThemBack) {
  std::string name = path(u8"我的 视频 (1).json");
  std::string data("{\n\r\n\0\xFF}", 7);
  ASSERT_FALSE(writeWholeFile(name, "a longer first version that gets replaced"));
  ASSERT_FALSE(writeWholeFile(name, data));

  Result<std::unique_ptr<InputFile>> opened = InputFile::open(name);
  ASSERT_TRUE(opened.ok()) << opened.err().message();
  InputFile& f = *opened.value();
  EXPECT_EQ(f.size().value(), data.size());
  uint8_t buf[7];
  ASSERT_FALSE(f.readExact(buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), data);
  EXPECT_EQ(f.readExact(std::span(buf, 1)), errEOF());
  EXPECT_FALSE(f.readExact(std::span(buf, 0)));

  EXPECT_EQ(f.seek(-3, Whence::End).value(), 4u);
  EXPECT_EQ(f.seek(1, Whence::Current).value(), 5u);
  EXPECT_EQ(f.readExact(std::span(buf, 4)), errUnexpectedEOF());
  EXPECT_EQ(f.seekTo(100).value(), 100u);  // past the end is allowed; reading there is the end
  EXPECT_EQ(f.readExact(std::span(buf, 1)), errEOF());

  expectSystemError(f.seek(-1, Whence::Start).err(), "seek", name);
  expectSystemError(f.seek(-101, Whence::Current).err(), "seek", name);
  expectSystemError(f.seekTo(uint64_t(1) << 63).err(), "seek", name);

  // A stream over the same bytes in memory answers alike.
  MemoryFile m({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  EXPECT_EQ(m.seek(-3, Whence::End).value(), 4u);
  EXPECT_EQ(m.seek(1, Whence::Current).value(), 5u);
  EXPECT_EQ(m.readExact(std::span(buf, 4)), errUnexpectedEOF());
  EXPECT_EQ(m.seek(-8, Whence::End).err().message(), "seek memory: invalid argument");
}

TEST_F(FileIo, OpenFailuresNameStepAndPath) {
  std::string missing = path(u8"不存在 100%.mp4");
  expectSystemError(InputFile::open(missing).err(), "open", missing);
  expectSystemError(InputFile::open(utf8(dir_)).err(), "open", utf8(dir_));

  std::string inMissingDir = path(u8"no-such-dir/out.json");
  expectSystemError(writeWholeFile(inMissingDir, "x"), "open", inMissingDir);
  expectSystemError(writeWholeFile(utf8(dir_), "x"), "open", utf8(dir_));
  EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));
  EXPECT_TRUE(names(dir_).empty());
}

// Whether a file being written in `dir` shows under a temporary name: always on Windows, on
// Linux only where the file system has no unnamed files (O_TMPFILE).
bool temporaryFilesHaveNames(const fs::path& dir) {
#if defined(_WIN32) || !defined(O_TMPFILE)
  (void)dir;
  return true;
#else
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return true;
  ::close(fd);
  return false;
#endif
}

// The new text takes the old one's place only on commit(); until then, and when the file is
// dropped without it, the old one stays as it was and no temporary file is left.
TEST_F(FileIo, ReplacesWholeOrNotAtAll) {
  const size_t named = temporaryFilesHaveNames(dir_) ? 1 : 0;
  const fs::path target = dir_ / fs::path(u8"视频.json");
  for (bool old : {false, true}) {
    SCOPED_TRACE(old);
    fs::remove(target);
    if (old) {
      ASSERT_FALSE(writeWholeFile(utf8(target), "old text, longer than the new one"));
    }
    const std::string before = contents(target);
    {
      Result<std::unique_ptr<OutputFile>> out = OutputFile::create(utf8(target));
      ASSERT_TRUE(out.ok()) << out.err().message();
      ASSERT_FALSE(out.value()->write("half"));
      EXPECT_EQ(contents(target), before);
    }
    EXPECT_EQ(contents(target), before);
    EXPECT_EQ(names(dir_).size(), old ? 1u : 0u);

    Result<std::unique_ptr<OutputFile>> out = OutputFile::create(utf8(target));
    ASSERT_TRUE(out.ok()) << out.err().message();
    ASSERT_FALSE(out.value()->write("new "));
    ASSERT_FALSE(out.value()->write("text"));
    EXPECT_EQ(names(dir_).size(), (old ? 1u : 0u) + named);  // a named one beside the target
    ASSERT_FALSE(out.value()->commit());
    EXPECT_EQ(contents(target), "new text");
    EXPECT_EQ(names(dir_), std::vector<std::string>{utf8(target.filename())});
  }
}

TEST_F(FileIo, TemporaryNamesAreOurOwnAndDiffer) {
  const std::string a = temporaryFileName(42), b = temporaryFileName(42);
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.size(), 33u) << name;
    EXPECT_EQ(name.rfind(".trackwright-", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
  }
}

#ifndef _WIN32
// Once in place, the file's descriptor is closed and left alone: a descriptor opened after the
// commit, which takes its number, stays open past the file's end.
TEST_F(FileIo, ACommittedFileLeavesLaterDescriptorsAlone) {
  const fs::path target = dir_ / "track.json";
  for (bool old : {false, true}) {
    SCOPED_TRACE(old);
    if (old) {
      ASSERT_FALSE(writeWholeFile(utf8(target), "old"));
    }
    Result<std::unique_ptr<OutputFile>> out = OutputFile::create(utf8(target));
    ASSERT_TRUE(out.ok()) << out.err().message();
    ASSERT_FALSE(out.value()->write("new"));
    ASSERT_FALSE(out.value()->commit());
    const int later = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(later, 0);
    out.value().reset();
    EXPECT_NE(::fcntl(later, F_GETFD), -1);
    ::close(later);
    EXPECT_EQ(contents(target), "new");
  }
}

// A replaced file keeps its permission bits and a link stays a link; a new file gets 0644
// under the umask. The temporary file lies beside the file that is replaced.
TEST_F(FileIo, ReplacedFilesKeepModeAndLinks) {
  const fs::path real = dir_ / "real" / "track.json";
  const fs::path link = dir_ / "track.json";
  fs::create_directories(real.parent_path());
  ASSERT_FALSE(writeWholeFile(utf8(real), "old"));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(fs::path("real") / "track.json", link);

  ASSERT_FALSE(writeWholeFile(utf8(link), "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"real", "track.json"}));
  EXPECT_EQ(names(real.parent_path()), std::vector<std::string>{"track.json"});

  // A link to a file not there yet: the file is made where it points.
  const fs::path dangling = dir_ / "next.json";
  fs::create_symlink(fs::path("real") / "next.json", dangling);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_FALSE(writeWholeFile(utf8(dangling), "made"));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(contents(real.parent_path() / "next.json"), "made");
  EXPECT_EQ(fs::status(dangling).permissions(), fs::perms(0644 & ~mask));
}

// Writes `writes` blocks of a new version of `target` and is killed before commit().
[[noreturn]] void writeAndBeKilled(const fs::path& target, int writes) {
  Result<std::unique_ptr<OutputFile>> out = OutputFile::create(utf8(target));
  if (!out.ok()) std::exit(1);
  for (int i = 0; i < writes; ++i) {
    if (out.value()->write(std::string(4096, 'x'))) std::exit(1);
  }
  std::raise(SIGKILL);
  std::abort();
}

// A process killed while it writes the new version, or just before commit(), leaves the old
// file as it was and no temporary file.
TEST_F(FileIo, AKilledWriterLeavesNothing) {
  if (temporaryFilesHaveNames(dir_)) GTEST_SKIP() << "no unnamed files here";
  const fs::path target = dir_ / fs::path(u8"视频.json");
  ASSERT_FALSE(writeWholeFile(utf8(target), "old text"));
  for (int writes : {0, 1, 1000}) {
    SCOPED_TRACE(writes);
    EXPECT_EXIT(writeAndBeKilled(target, writes), ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(names(dir_), std::vector<std::string>{utf8(target.filename())});
    EXPECT_EQ(contents(target), "old text");
  }
}

#ifdef __linux__
// In a process of its own: refuses files without a name as the system would, with the error
// `refusal` of an O_TMPFILE open, or with /proc (through which they are named) taken away when
// it is 0; then replaces `target` by "new track", which must take a named temporary file
// beside it. Says what went wrong on standard error and exits with 1, or exits with 0.
[[noreturn]] void replaceWithoutUnnamedFiles(const fs::path& target, int refusal) {
  // _Exit: a leak checker at exit would need the /proc that is gone.
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
  };
  if (refusal != 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(refusal)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      fail("no seccomp filter");
    }
  } else if (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::umount2("/proc", MNT_DETACH) != 0) {
    fail("/proc stays");
  }
  Result<std::unique_ptr<OutputFile>> out = OutputFile::create(utf8(target));
  if (!out.ok()) fail(out.err().message());
  if (out.value()->write("new track")) fail("write");
  if (names(target.parent_path()).size() != 2) fail("no named temporary file");
  if (Error e = out.value()->commit()) fail(e.message());
  std::_Exit(0);
}

// Where the system refuses a file without a name (a file system without them, a kernel from
// before them, no /proc to name them through), the temporary file is named from the start, as
// it always was, and the replacement is the same.
TEST_F(FileIo, WithoutUnnamedFilesTheTemporaryFileIsNamed) {
  const fs::path target = dir_ / "track.gpx";
  const struct {
    const char* what;
    int refusal;
  } cases[] = {
      {"no unnamed files on this file system", EOPNOTSUPP},
      {"a kernel without O_TMPFILE", EISDIR},
      {"refused as invalid", EINVAL},
      {"no /proc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.refusal == 0 && ::geteuid() != 0) continue;  // only root may unmount /proc for itself
    ASSERT_FALSE(writeWholeFile(utf8(target), "an old track, longer than the new one"));
    fs::permissions(target, fs::perms(0640));
    EXPECT_EXIT(replaceWithoutUnnamedFiles(target, c.refusal), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contents(target), "new track");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(names(dir_), std::vector<std::string>{"track.gpx"});
  }
}
// In a process of its own, where the system refuses a child process that shares this one's
// memory (vfork, or clone with CLONE_VFORK): replaces `target` by "new track". Says what went
// wrong on standard error and exits with 1, or exits with 0.
[[noreturn]] void replaceWithoutVfork(const fs::path& target) {
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
  };
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(EAGAIN)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof filter / sizeof filter[0], filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    fail("no seccomp filter");
  }
  Result<std::unique_ptr<OutputFile>> out = OutputFile::create(utf8(target));
  if (!out.ok()) fail(out.err().message());
  if (out.value()->write("new track")) fail("write");
  if (Error e = out.value()->commit()) fail(e.message());
  std::_Exit(0);
}

// With no child process to spare, the run gives the file its temporary name and renames it over
// the older one itself.
TEST_F(FileIo, WithoutAChildProcessTheRunNamesAndRenamesItself) {
  const fs::path target = dir_ / "track.gpx";
  ASSERT_FALSE(writeWholeFile(utf8(target), "an old track, longer than the new one"));
  EXPECT_EXIT(replaceWithoutVfork(target), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(contents(target), "new track");
  EXPECT_EQ(names(dir_), std::vector<std::string>{"track.gpx"});
}

#endif  // __linux__
#endif

#ifdef _WIN32
// An older file that may not be written is refused before anything is written, as an open that
// creates the file refuses it ("open"), and stays as it was. One held open by a program that
// shares writing but not deleting (a viewer) cannot be replaced: it is written in place.
TEST_F(FileIo, OldFilesThatRefuseReplacement) {
  const fs::path target = dir_ / fs::path(u8"视频.gpx");
  const struct {
    const char* what;
    DWORD attributes;
    DWORD heldSharing;  // 0: not held
    const char* step;   // nullptr: written
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY, 0, "open"},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, 0, "open"},
      {"system", FILE_ATTRIBUTE_SYSTEM, 0, "open"},
      {"held, read shared", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, "open"},
      {"held, no delete sharing", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(writeWholeFile(utf8(target), "old track, longer than the new one"));
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), c.attributes));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldSharing != 0) {
      held = CreateFileW(target.c_str(), GENERIC_READ, c.heldSharing, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    const Error err = writeWholeFile(utf8(target), "new track");
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (c.step != nullptr) {
      expectSystemError(err, c.step, utf8(target));
      EXPECT_EQ(contents(target), "old track, longer than the new one");
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(contents(target), "new track");
    }
    EXPECT_EQ(names(dir_), std::vector<std::string>{utf8(target.filename())});
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
    fs::remove(target);
  }
}
#endif

// The open input lets another program go on writing the video, and moving or deleting it.
TEST_F(FileIo, InputIsShared) {
  fs::path video = dir_ / fs::path(u8"视频.mp4");
  std::ofstream writer(video, std::ios::binary);
  writer << "abc" << std::flush;
  Result<std::unique_ptr<InputFile>> opened = InputFile::open(utf8(video));
  ASSERT_TRUE(opened.ok()) << opened.err().message();
  writer << "def";
  writer.close();
  ASSERT_TRUE(writer);

  fs::path moved = dir_ / "moved.mp4";
  std::error_code ec;
  fs::rename(video, moved, ec);
  EXPECT_FALSE(ec) << ec.message();
  uint8_t buf[6];
  ASSERT_FALSE(opened.value()->readExact(buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "abcdef");
  EXPECT_TRUE(fs::remove(moved, ec)) << ec.message();
  opened.value().reset();
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(moved));
}

// Beyond Windows' classic 260-character limit for a whole path.
TEST_F(FileIo, LongPath) {
  std::u8string name(240, u8'a');
  name += u8"视频.mp4";
  std::string p = path(name.c_str());
  ASSERT_GT(p.size(), 260u);
  ASSERT_FALSE(writeWholeFile(p, "xyz"));
  Result<std::unique_ptr<InputFile>> opened = InputFile::open(p);
  ASSERT_TRUE(opened.ok()) << opened.err().message();
  EXPECT_EQ(opened.value()->size().value(), 3u);
}

}  // namespace
}  // namespace tw
