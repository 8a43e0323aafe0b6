// The input file and whole-file output of the system's file layer, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class FileIo : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tw-file-" + std::to_string(std::random_device()()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char8_t* name) const { return utf8(dir_ / fs::path(name)); }

  fs::path dir_;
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

TEST_F(FileIo, WritesBytesUnchangedAndReadsThemBack) {
  std::string name = path(u8"我的 视频 (1).json");
  std::string data("{\n\r\n\0\xFF}", 7);
  ASSERT_FALSE(writeWholeFile(name, "a longer first version that gets truncated"));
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
}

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
