// Windows file access: UTF-8 paths through the wide API, reasons from the system's messages.
#include <windows.h>

#include <algorithm>

#include "platform/file.hpp"
#include "platform/utf16.hpp"
#include "platform/windows_path.hpp"

namespace tw {
namespace {

std::wstring wideFromUtf8(std::string_view text) {
  std::u16string u = utf16FromUtf8(text);
  return std::wstring(u.begin(), u.end());
}

// The system's text for `code` in the user's language, without the trailing line end.
std::string systemReason(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, buffer + n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return utf8FromUtf16(text);
}

Error systemError(const char* step, const std::string& path, DWORD code) {
  return Error::make(std::string(step) + " " + path + ": " + systemReason(code));
}

// Win32's full path of `path`; for "X:", the current folder of drive X (or its root).
std::u16string fullPathOf(const wchar_t* path) {
  DWORD need = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (need == 0) return u"";
  std::wstring full(need, L'\0');
  DWORD n = GetFullPathNameW(path, need, full.data(), nullptr);
  if (n == 0 || n >= need) return u"";
  return std::u16string(full.begin(), full.begin() + n);
}

// The current folder of the process.
std::u16string currentFolder() {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return u"";
  std::wstring folder(need, L'\0');
  DWORD n = GetCurrentDirectoryW(need, folder.data());
  if (n == 0 || n >= need) return u"";
  return std::u16string(folder.begin(), folder.begin() + n);
}

// Every file is opened through the "\\?\" form of its full path, which reaches paths of any
// length and keeps names as they are: Win32's own full path would strip a name's trailing
// dots and blanks, and then a file that exists is "not found".
std::wstring systemPath(const std::string& path) {
  std::u16string full = extendedPath(utf16FromUtf8(path), currentFolder(), [](char16_t drive) {
    const wchar_t relative[] = {wchar_t(drive), L':', L'\0'};
    return fullPathOf(relative);
  });
  return std::wstring(full.begin(), full.end());
}

HANDLE fileHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Reads and writes go in pieces that a DWORD can count.
constexpr size_t kMaxChunk = size_t(1) << 30;

}  // namespace

Result<std::unique_ptr<InputFile>> InputFile::open(const std::string& path) {
  // A directory fails here with "access denied", since backup semantics are not asked for.
  // Sharing everything lets a program that still writes the video, or that moves or deletes
  // it, go on while we read.
  HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return std::unique_ptr<InputFile>(new InputFile(path, reinterpret_cast<intptr_t>(h)));
}

InputFile::~InputFile() {
  CloseHandle(fileHandle(handle_));
}

Result<uint64_t> InputFile::seek(int64_t offset, Whence whence) {
  DWORD method = whence == Whence::Start     ? FILE_BEGIN
                 : whence == Whence::Current ? FILE_CURRENT
                                             : FILE_END;
  if (whence == Whence::Start && offset < 0) {
    return systemError("seek", path_, ERROR_NEGATIVE_SEEK);
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(fileHandle(handle_), distance, &now, method)) {
    return systemError("seek", path_, GetLastError());
  }
  return uint64_t(now.QuadPart);
}

Error InputFile::readExact(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    DWORD want = DWORD(std::min(out.size() - got, kMaxChunk));
    if (!ReadFile(fileHandle(handle_), out.data() + got, want, &n, nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF) return systemError("read", path_, code);
      n = 0;
    }
    if (n == 0) return got == 0 ? errEOF() : errUnexpectedEOF();
    got += n;
  }
  return Error();
}

Result<uint64_t> InputFile::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(fileHandle(handle_), &size)) {
    return systemError("seek", path_, GetLastError());
  }
  return uint64_t(size.QuadPart);
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return std::unique_ptr<OutputFile>(new OutputFile(path, reinterpret_cast<intptr_t>(h)));
}

OutputFile::~OutputFile() {
  if (open_) CloseHandle(fileHandle(handle_));
}

Error OutputFile::write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    DWORD want = DWORD(std::min(data.size() - done, kMaxChunk));
    BOOL ok = WriteFile(fileHandle(handle_), data.data() + done, want, &n, nullptr);
    if (!ok || n == 0) {
      return systemError("write", path_, ok ? DWORD(ERROR_WRITE_FAULT) : GetLastError());
    }
    done += n;
  }
  return Error();
}

Error OutputFile::close() {
  open_ = false;
  if (!CloseHandle(fileHandle(handle_))) return systemError("close", path_, GetLastError());
  return Error();
}

}  // namespace tw
