/*
 * Tests writeParts by giving it numbered parts whose text can be computed again, then comparing
 * the file or error that comes back. The fixture's write() builds the plan and a factory for
 * formatters, which all add to one atomic counter. Each test runs with a small and a large text
 * bound, so the same results must hold either way.
 */
#include "platform/part_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Part k is its number followed by k % 97 letters; part `throwAt` throws instead.
class Numbered final : public PartFormatter {
 public:
  Numbered(std::atomic<size_t>& formatted, size_t throwAt)
      : formatted_(formatted), throwAt_(throwAt) {}
  char* format(size_t k, char* out) override {
    if (k == throwAt_) throw std::bad_alloc();
    // Counted after the throw check, so a part that throws is not counted.
    ++formatted_;
    const std::string s = text(k);
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
  }
  // Part 100 gives "100www" and a line end: 100 % 97 = 3 letters, 'a' + 100 % 26 = 'w'. Below part
  // 100000 a text has at most 5 + 96 + 1 = 102 bytes, within the plan's 256.
  static std::string text(size_t k) {
    return std::to_string(k) + std::string(k % 97, char('a' + k % 26)) + "\n";
  }

 private:
  std::atomic<size_t>& formatted_;
  size_t throwAt_;
};

class PartWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("trackwright_parts_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default throwAt matches no part, as k stays below `parts`.
  Error write(const std::string& path, size_t parts, bool large, size_t throwAt = SIZE_MAX) {
    // A large text bound makes two threads share the work.
    const PartPlan plan{parts, 256, large ? size_t(1) << 30 : 1024};
    return writeParts(path, plan, [&] { return std::make_unique<Numbered>(formatted_, throwAt); });
  }
  std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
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

TEST_F(PartWriter, FailuresNameTheirStep) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    // The counter outlives a pass; without this reset the /dev/full write of the first would spoil
    // the zero check in the second.
    formatted_ = 0;
    const std::string missing = (dir_ / "missing" / "out.txt").string();
    Error e = write(missing, 10, large);
    EXPECT_EQ(e.message().rfind("open " + missing + ": ", 0), 0u) << e.message();
    EXPECT_EQ(formatted_, 0u);
#ifndef _WIN32
    // A full disk: the first write fails, and formatting stops soon after.
    e = write("/dev/full", 100000, large);
    EXPECT_EQ(e.message(), "write /dev/full: No space left on device");
    EXPECT_LT(formatted_, 10u);
#endif
  }
}

TEST_F(PartWriter, AFormattersExceptionReachesTheCaller) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    const std::string p = (dir_ / "out.txt").string();
    // Once with parts before the failing one, once at the very first.
    EXPECT_THROW((void)write(p, 50, large, 7), std::bad_alloc);
    EXPECT_THROW((void)write(p, 50, large, 0), std::bad_alloc);
  }
}

}  // namespace
}  // namespace tw
