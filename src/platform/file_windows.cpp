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

std::string utf8FromWide(const std::wstring& w) {
  return utf8FromUtf16(std::u16string(w.begin(), w.end()));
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
    return systemError("size", path_, GetLastError());
  }
  return uint64_t(size.QuadPart);
}

namespace {

// The folder part of a "\\?\" path, with its last "\".
std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.rfind(L'\\') + 1);
}

// The file a link at `path` leads to, through the handle open on it; `path` itself when it is
// no link or the system cannot say.
std::wstring linkTarget(const std::wstring& path, HANDLE opened) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return path;
  }
  DWORD need = GetFinalPathNameByHandleW(opened, nullptr, 0, VOLUME_NAME_DOS);
  if (need == 0) return path;
  std::wstring final(need, L'\0');
  DWORD n = GetFinalPathNameByHandleW(opened, final.data(), need, VOLUME_NAME_DOS);
  if (n == 0 || n >= need) return path;
  final.resize(n);
  return final;
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  std::wstring target = systemPath(path);
  auto inPlace = [&]() -> Result<std::unique_ptr<OutputFile>> {
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
    return std::unique_ptr<OutputFile>(
        new OutputFile(path, utf8FromWide(target), "", reinterpret_cast<intptr_t>(h)));
  };

  // An older file must take writes as it is, with the sharing a plain open asks for: a file
  // that is read-only, or in use by a program that does not share writing, is refused here
  // as it was before, where the move would replace it or fail at the very end.
  bool exists = false;
  HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    exists = true;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    const DWORD type = GetFileType(h);
    target = linkTarget(target, h);
    CloseHandle(h);
    // An open that creates a file refuses to overwrite a hidden or system one, and no open for
    // writing takes a read-only one (asked here too, where the system does not, as for an
    // administrator under emulation).
    const DWORD refused = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    if (known && (info.dwFileAttributes & refused)) {
      return systemError("open", path, ERROR_ACCESS_DENIED);
    }
    if (type != FILE_TYPE_DISK) return inPlace();
  } else if (DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) {
    return systemError("open", path, code);
  }

  std::wstring temporary;
  for (;;) {
    std::string name = temporaryFileName(GetCurrentProcessId());
    temporary = folderOf(target) + std::wstring(name.begin(), name.end());
    h = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    // No new file here, but the old one may be written: as before, in place.
    if (exists && code == ERROR_ACCESS_DENIED) return inPlace();
    return systemError("open", path, code);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(
      path, utf8FromWide(target), utf8FromWide(temporary), reinterpret_cast<intptr_t>(h)));
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() {
  if (open_) CloseHandle(fileHandle(handle_));
  open_ = false;
  if (!temporary_.empty()) DeleteFileW(wideFromUtf8(temporary_).c_str());
  temporary_.clear();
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

Error OutputFile::commit() {
  open_ = false;
  if (!CloseHandle(fileHandle(handle_))) {
    const DWORD code = GetLastError();
    discard();
    return systemError("close", path_, code);
  }
  if (temporary_.empty()) return Error();
  // Written through: the move is on the disk when the call returns.
  if (!MoveFileExW(wideFromUtf8(temporary_).c_str(), wideFromUtf8(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    discard();
    return systemError("write", path_, code);
  }
  temporary_.clear();
  return Error();
}

}  // namespace tw
