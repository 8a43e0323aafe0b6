// Moves, deletes or holds files through the Windows calls that other programs use, for the
// tests under Wine: exit status 0 when done, else 1 and the system's error code on standard
// error.
//   file_op move FROM TO          as the file manager moves a file
//   file_op delete PATH           as it deletes one
//   file_op hold PATH SECONDS rw|r
//                                 as a viewer holds a file open for reading, sharing reading
//                                 and writing (rw) or only reading (r), never deletion;
//                                 prints "held" once it is open
//   file_op scan FOLDER SECONDS   as a virus scanner reads a new file: opens the first temporary
//                                 file of the program (.trackwright-*.tmp) that appears in
//                                 FOLDER, without delete sharing, and holds it for SECONDS
//                                 after the program has closed it; then prints "scanned"
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int failed() {
  std::fprintf(stderr, "file_op: system error %lu\n", GetLastError());
  return 1;
}

DWORD millis(const wchar_t* seconds) {
  return DWORD(std::wcstod(seconds, nullptr) * 1000);
}

int hold(const wchar_t* path, DWORD ms, DWORD sharing) {
  HANDLE h = CreateFileW(path, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  std::puts("held");
  std::fflush(stdout);
  Sleep(ms);
  CloseHandle(h);
  return 0;
}

int scan(const std::wstring& folder, DWORD ms) {
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < 60000) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\.trackwright-*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      Sleep(1);
      continue;
    }
    FindClose(search);
    const std::wstring path = folder + L"\\" + found.cFileName;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    // A scanner reads a file once it is closed: the program writes it without sharing writing,
    // so an open for writing succeeds only after that.
    for (;;) {
      HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (w != INVALID_HANDLE_VALUE) {
        CloseHandle(w);
        break;
      }
      Sleep(1);
    }
    Sleep(ms);
    CloseHandle(h);
    std::puts("scanned");
    return 0;
  }
  std::fputs("file_op: no temporary file appeared\n", stderr);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"move") == 0) {
    return MoveFileExW(argv[2], argv[3], 0) ? 0 : failed();
  }
  if (argc == 3 && std::wcscmp(argv[1], L"delete") == 0) {
    return DeleteFileW(argv[2]) ? 0 : failed();
  }
  if (argc == 5 && std::wcscmp(argv[1], L"hold") == 0) {
    const bool rw = std::wcscmp(argv[4], L"rw") == 0;
    return hold(argv[2], millis(argv[3]),
                rw ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ);
  }
  if (argc == 4 && std::wcscmp(argv[1], L"scan") == 0) return scan(argv[2], millis(argv[3]));
  std::fputs(
      "usage: file_op move FROM TO | delete PATH | hold PATH SECONDS rw|r | "
      "scan FOLDER SECONDS\n",
      stderr);
  return 2;
}
