#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.hpp"

namespace tw {
namespace {

// UTF-8 in and out, so that failures show readable paths.
std::string extended(const std::string& path, const std::string& current) {
  return utf8FromUtf16(extendedPath(utf16FromUtf8(path), utf16FromUtf8(current), [](char16_t d) {
    // Drive D has a current folder of its own; the others have none.
    return d == u'D' || d == u'd' ? std::u16string(u"D:\\work\\clips") : std::u16string();
  }));
}

TEST(ExtendedPath, KeepsNamesAsTheyAre) {
  const struct {
    const char* path;
    const char* current;
    const char* want;
  } cases[] = {
      // Trailing dots and blanks stay, in the name and in folder names.
      {"视频.mp4.", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\视频.mp4."},
      {"视频2.mp4 ", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\视频2.mp4 "},
      {"目录.\\b.mp4", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\目录.\\b.mp4"},
      {"a. .\\...\\b", "C:\\", "\\\\?\\C:\\a. .\\...\\b"},
      // "/" becomes "\", repeated separators and "." go, ".." takes one component back.
      {"a/./b//../c.mp4", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\a\\c.mp4"},
      {"..\\..\\..\\..\\x.mp4", "C:\\Users\\me", "\\\\?\\C:\\x.mp4"},
      {"d:/clips//a.mp4", "C:\\Users\\me", "\\\\?\\d:\\clips\\a.mp4"},
      {"E:\\", "C:\\Users\\me", "\\\\?\\E:\\"},
      // Root-relative: the current folder's drive or share.
      {"\\clips\\a.mp4", "C:\\Users\\me", "\\\\?\\C:\\clips\\a.mp4"},
      {"/a.mp4", "\\\\nas\\video\\2024", "\\\\?\\UNC\\nas\\video\\a.mp4"},
      // Drive-relative: this drive's current folder, another drive's own one, or its root.
      {"c:a.mp4", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\a.mp4"},
      {"D:a.mp4", "C:\\Users\\me", "\\\\?\\D:\\work\\clips\\a.mp4"},
      {"D:..\\a.mp4", "C:\\Users\\me", "\\\\?\\D:\\work\\a.mp4"},
      {"F:a.mp4", "C:\\Users\\me", "\\\\?\\F:\\a.mp4"},
      // Network shares: ".." stops at the share.
      {"\\\\nas\\video\\2024\\..\\..\\a.mp4", "C:\\", "\\\\?\\UNC\\nas\\video\\a.mp4"},
      {"a.mp4", "\\\\nas\\video\\2024", "\\\\?\\UNC\\nas\\video\\2024\\a.mp4"},
      // A current folder already in the long form.
      {"a.mp4", "\\\\?\\C:\\long", "\\\\?\\C:\\long\\a.mp4"},
      {"\\a.mp4", "\\\\?\\UNC\\nas\\video\\x", "\\\\?\\UNC\\nas\\video\\a.mp4"},
      // Given in the long form or as a device: as they are.
      {"\\\\?\\C:\\odd. \\..\\x", "C:\\", "\\\\?\\C:\\odd. \\..\\x"},
      {"\\\\.\\COM1", "C:\\", "\\\\.\\COM1"},
      // Device forms written with "/" get "\\" like any path, so their folder is found.
      {"//?/C:/clips/a.mp4", "C:\\", "\\\\?\\C:\\clips\\a.mp4"},
      {"//./C:/clips/a.mp4", "C:\\", "\\\\.\\C:\\clips\\a.mp4"},
      {"\\\\?/D:\\x/a.mp4", "C:\\", "\\\\?\\D:\\x\\a.mp4"},
      // Nothing to join to: left to the system.
      {"a.mp4", "", "a.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extended(c.path, c.current), c.want) << c.path << " in " << c.current;
  }
}

}  // namespace
}  // namespace tw
