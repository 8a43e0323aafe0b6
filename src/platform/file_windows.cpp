// Windows file access: UTF-8 paths through the wide API, reasons from the system's messages.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/file.hpp"
#include "platform/utf16.hpp"
#include "platform/windows_path.hpp"

namespace tw {
namespace {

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
  return Error::system(std::string(step) + " " + path + ": " + systemReason(code));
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

// Sets or clears the mark that has the system delete the file once its last handle is closed,
// also when the process is killed. Needs DELETE access.
bool markForDeletion(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info{on};
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  std::unique_ptr<OutputFile> file(new OutputFile(path, systemPath(path)));
  std::wstring& target = file->target_;
  auto inPlace = [&]() -> Result<std::unique_ptr<OutputFile>> {
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
    std::wstring none;
    file->adopt(reinterpret_cast<intptr_t>(h), none, false);
    return std::move(file);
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
    std::wstring followed;
    try {
      followed = linkTarget(target, h);
    } catch (...) {
      CloseHandle(h);
      throw;
    }
    CloseHandle(h);
    target.swap(followed);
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

  // Read back through the same handle for an in-place write; DELETE for the mark and the
  // rename through the handle.
  for (;;) {
    const std::string name = temporaryFileName(GetCurrentProcessId());
    std::wstring temporary = folderOf(target) + std::wstring(name.begin(), name.end());
    h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file->adopt(reinterpret_cast<intptr_t>(h), temporary, false);
      file->vanishes_ = markForDeletion(h, true);
      return file;
    }
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    // No new file here, but the old one may be written: as before, in place.
    if (exists && code == ERROR_ACCESS_DENIED) return inPlace();
    return systemError("open", path, code);
  }
}

OutputFile::~OutputFile() {
  discard();
}

namespace {

// A rename, or a removal, that another program's open handle refuses: a viewer showing the
// target, a scanner or an indexer reading it.
bool heldElsewhere(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

// Whether another program holds `path` open without letting it be deleted or replaced.
bool targetHeld(const std::wstring& path) {
  HANDLE h =
      CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// How long refused renames and deletions are tried again, in all, and the pauses between the
// tries.
constexpr ULONGLONG kRetryFor = 5000;
constexpr DWORD kFirstPause = 10, kLongestPause = 100;

// Runs `attempt` until it succeeds, fails for another reason than a handle held elsewhere, or
// `stop` says so, pausing longer each time, until `until` (a GetTickCount64 time; the first
// attempt is made in any case). The last failure's code, or 0.
template <class Attempt, class Stop>
DWORD retried(Attempt attempt, Stop stop, ULONGLONG until) {
  for (DWORD pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
    if (attempt()) return 0;
    const DWORD code = GetLastError();
    if (!heldElsewhere(code) || stop() || GetTickCount64() + pause > until) return code;
    Sleep(pause);
  }
}

// Sets the end of the file `h` at `size`.
bool setSize(HANDLE h, LARGE_INTEGER size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile = size;
  return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
}

// Copies the whole file open as `from` into the file `to` (made if missing): the in-place write
// of a target that cannot be replaced. The target is first made as long as the new text, so
// that a disk without room for it refuses before any old byte is overwritten; an older, longer
// text is cut where the new one ends. The buffer is on the stack, so running out of memory
// cannot stop it halfway. 0 or the failing call's code.
DWORD copyInto(HANDLE from, const std::wstring& to) {
  LARGE_INTEGER size, start{};
  if (!GetFileSizeEx(from, &size) || !SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) {
    return GetLastError();
  }
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD code = 0;
  LARGE_INTEGER old;
  if (!GetFileSizeEx(out, &old) || (size.QuadPart > old.QuadPart && !setSize(out, size))) {
    code = GetLastError();
  }
  char buffer[64 * 1024];
  while (code == 0) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) {
      code = GetLastError();
      break;
    }
    if (got == 0) break;
    // A write cut short (the disk filled up) is tried on: the next one says why.
    for (DWORD done = 0; done < got && code == 0;) {
      DWORD put = 0;
      const BOOL ok = WriteFile(out, buffer + done, got - done, &put, nullptr);
      if (!ok || put == 0) code = ok ? DWORD(ERROR_WRITE_FAULT) : GetLastError();
      done += put;
    }
  }
  if (code == 0 && !setSize(out, size)) code = GetLastError();
  if (code == 0 && !FlushFileBuffers(out)) code = GetLastError();
  if (!CloseHandle(out) && code == 0) code = GetLastError();
  return code;
}

// A "\\?\" path as a user writes it, for messages.
std::string shownPath(const std::wstring& path) {
  std::u16string p(path.begin(), path.end());
  if (p.starts_with(u"\\\\?\\UNC\\")) {
    p.replace(0, 8, u"\\\\");
  } else if (p.starts_with(u"\\\\?\\")) {
    p.erase(0, 4);
  }
  return utf8FromUtf16(p);
}

// Whether a file is still at `path`. A file marked for deletion that another program still
// reads is no longer there to be opened, and goes with that program's handle.
bool stillThere(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void OutputFile::discard(uint64_t retryUntil) noexcept {
  const bool named = !temporary_.empty();
  if (open_) {
    // Marked, the file goes as the handle closes, whoever else still reads it: nothing to wait
    // for, unless the folder refuses deletions, which the mark does not tell.
    if (named && !vanishes_) vanishes_ = markForDeletion(fileHandle(handle_), true);
    CloseHandle(fileHandle(handle_));
  }
  open_ = false;
  if (named && stillThere(temporary_)) {
    const ULONGLONG until = retryUntil != 0 ? retryUntil : GetTickCount64() + kRetryFor;
    // A deletion that the folder refuses may still be reported done (the file only marked, as
    // under Wine): what counts is that the file is gone.
    const DWORD code = retried(
        [&] {
          if (!DeleteFileW(temporary_.c_str())) return false;
          if (!stillThere(temporary_)) return true;
          SetLastError(ERROR_ACCESS_DENIED);
          return false;
        },
        [] { return false; }, until);
    if (code != 0 && code != ERROR_FILE_NOT_FOUND) {
      try {
        warnTemporaryLeft(shownPath(temporary_));
      } catch (...) {
        // No memory for the name: the run goes on without the warning.
      }
    }
  }
  vanishes_ = false;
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
  HANDLE h = fileHandle(handle_);
  // On the disk before it takes the old file's name, so that "成功" means the file survives a
  // power cut or a card pulled.
  if (!FlushFileBuffers(h)) {
    const DWORD code = GetLastError();
    discard();
    return systemError("write", path_, code);
  }
  if (temporary_.empty()) {
    open_ = false;
    if (!CloseHandle(h)) return systemError("close", path_, GetLastError());
    return Error();
  }
  // The target as a rename through the handle names it, made before the mark is cleared.
  const size_t nameBytes = target_.size() * sizeof(wchar_t);
  std::vector<uint64_t> room((offsetof(FILE_RENAME_INFO, FileName) + nameBytes + 16) / 8 + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(nameBytes);
  std::copy(target_.begin(), target_.end(), info->FileName);
  info->FileName[target_.size()] = L'\0';

  // The mark is off only while a rename is tried, which goes through the open handle, and
  // from the in-place copy on, which keeps the new text if it fails: a process killed at any
  // other time leaves nothing.
  const bool marked = vanishes_;
  auto unmark = [&] {
    if (vanishes_ && markForDeletion(h, false)) vanishes_ = false;
    return !vanishes_;
  };
  // The rename stays within one folder, so it never copies: a flag to wait for the disk would
  // change nothing. A program that holds the target open without sharing its deletion (a
  // viewer) refuses the rename for as long as it runs: the target is then written in place at
  // once. One that only reads it for a moment (a scanner) refuses it for that moment: the
  // rename is tried again, and the target written in place only when that does not help
  // either. The new text is complete on disk by then.
  const ULONGLONG until = GetTickCount64() + kRetryFor;
  DWORD code = retried(
      [&] {
        if (!unmark()) return false;
        if (SetFileInformationByHandle(h, FileRenameInfo, info, DWORD(room.size() * 8))) {
          return true;
        }
        const DWORD refusal = GetLastError();
        if (marked) vanishes_ = markForDeletion(h, true);
        SetLastError(refusal);
        return false;
      },
      [&] { return targetHeld(target_); }, until);
  if (code == 0) {
    open_ = false;
    CloseHandle(h);
    temporary_.clear();
    return Error();
  }
  if (heldElsewhere(code)) {
    code = unmark() ? copyInto(h, target_) : GetLastError();
    if (code != 0 && !vanishes_) {
      // The target may be cut short now, so the new text stays where it is complete.
      open_ = false;
      CloseHandle(h);
      std::wstring kept;
      kept.swap(temporary_);
      return Error::system("write " + path_ + ": " + systemReason(code) +
                           "（新内容已完整保存在: " + shownPath(kept) + "）");
    }
  }
  discard(until);
  if (code != 0) return systemError("write", path_, code);
  return Error();
}

}  // namespace tw
