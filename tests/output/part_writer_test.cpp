#include "output/part_writer.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "platform/fixtures.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Part k is its number followed by k % 97 letters; part `throwAt` throws instead, and part
// `overrunAt` claims one byte more than the part bound of the tests.
class Numbered final : public PartFormatter {
 public:
  Numbered(std::atomic<size_t>& formatted, size_t throwAt, size_t overrunAt)
      : formatted_(formatted), throwAt_(throwAt), overrunAt_(overrunAt) {}
  char* format(size_t k, char* out) override {
    if (k == throwAt_) throw std::bad_alloc();
    if (k == overrunAt_) return out + kPartBound + 1;
    ++formatted_;
    const std::string s = text(k);
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
  }
  static std::string text(size_t k) {
    return std::to_string(k) + std::string(k % 97, char('a' + k % 26)) + "\n";
  }
  static constexpr size_t kPartBound = 256;

 private:
  std::atomic<size_t>& formatted_;
  size_t throwAt_, overrunAt_;
};

class PartWriter : public tw::testing::TempDirTest {
 protected:
  Error write(const std::string& path, size_t parts, bool large, size_t throwAt = SIZE_MAX,
              size_t overrunAt = SIZE_MAX) {
    return writeParts(path, Text(formatted_, parts, large, throwAt, overrunAt));
  }

  // `parts` numbered parts; a large text bound makes two threads share the work.
  struct Text final : PartedText {
    Text(std::atomic<size_t>& formatted, size_t parts, bool large, size_t throwAt, size_t overrunAt)
        : formatted(formatted),
          parts(parts),
          large(large),
          throwAt(throwAt),
          overrunAt(overrunAt) {}
    PartPlan plan() const override {
      return {parts, Numbered::kPartBound, large ? size_t(1) << 30 : 1024};
    }
    std::unique_ptr<PartFormatter> formatter() const override {
      return std::make_unique<Numbered>(formatted, throwAt, overrunAt);
    }
    std::atomic<size_t>& formatted;
    size_t parts;
    bool large;
    size_t throwAt, overrunAt;
  };

  std::atomic<size_t> formatted_{0};
};

TEST_F(PartWriter, PartsLandInOrder) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    const std::string p = (dir_ / "out.txt").string();
    std::string want;
    for (size_t k = 0; k < 500; ++k) want += Numbered::text(k);
    ASSERT_FALSE(write(p, 500, large));
    EXPECT_TRUE(read(p) == want);
  }
}

#ifndef _WIN32
// A device that is always full: a node of the test's own where it may make one (as root), so
// that a fault that replaced a device by a file (a mutant, say) cannot take the machine's
// /dev/full; else /dev/full itself, which no other user may replace.
std::string fullDevice(const std::filesystem::path& folder) {
  const std::string own = (folder / "full").string();
  if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    const int fd = ::open(own.c_str(), O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return own;
    }
    ::unlink(own.c_str());
  }
  return "/dev/full";
}
#endif

TEST_F(PartWriter, FailuresNameTheirStep) {
#ifndef _WIN32
  const std::string full = fullDevice(dir_);
#endif
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    formatted_ = 0;
    const std::string missing = (dir_ / "missing" / "out.txt").string();
    Error e = write(missing, 10, large);
    EXPECT_EQ(e.message().rfind("open " + missing + ": ", 0), 0u) << e.message();
    EXPECT_EQ(formatted_, 0u);
#ifndef _WIN32
    // A full disk: the first write fails, and formatting stops soon after.
    e = write(full, 100000, large);
    EXPECT_EQ(e.message(), "write " + full + ": No space left on device");
    EXPECT_LT(formatted_, 10u);
#endif
  }
}

// A formatter's exception, or a part past its bound, reaches the caller; the older file stays
// as it was, and no temporary file is left.
TEST_F(PartWriter, AFailedFormatterLeavesTheOldFile) {
  const std::string p = (dir_ / "out.txt").string();
  ASSERT_FALSE(write(p, 3, false));
  const std::string old = read(p);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    for (size_t at : {size_t(0), size_t(7)}) {
      EXPECT_THROW((void)write(p, 50, large, at), std::bad_alloc);
      try {
        (void)write(p, 50, large, SIZE_MAX, at);
        ADD_FAILURE() << "no stop at an overrun of part " << at;
      } catch (const ContractViolation& e) {
        EXPECT_STREQ(e.what(), "part bound exceeded");
      }
      EXPECT_TRUE(read(p) == old);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
    }
  }
}

// Running out of memory at any allocation of either thread (the helper thread's own start
// among them) reaches the caller as std::bad_alloc once both threads have stopped; the older
// file stays and no temporary file is left.
TEST_F(PartWriter, RunningOutOfMemoryOnEitherThreadReachesTheCaller) {
  const std::string p = (dir_ / "out.txt").string();
  ASSERT_FALSE(write(p, 3, false));
  const std::string old = read(p);
  std::string want;
  for (size_t k = 0; k < 40; ++k) want += Numbered::text(k);
  (void)tw::testing::failEachAllocation([&] { return write(p, 40, true); },
                                        [&](bool done) {
                                          EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}),
                                                    1);
                                          EXPECT_TRUE(read(p) == (done ? want : old));
                                        });
}

}  // namespace
}  // namespace tw
