// Moves, deletes or holds files through the Windows calls that other programs use, for the
// tests under Wine: exit status 0 when done, else 1 and the system's error code on standard
// error.
//   file_op move FROM TO          as the file manager moves a file
//   file_op delete PATH           as it deletes one
//   file_op hold PATH SECONDS rw|r|rwd
//                                 as a viewer holds a file open for reading, sharing reading
//                                 and writing (rw) or only reading (r), never deletion; or as
//                                 a virus scanner or an indexer reads it, sharing everything
//                                 (rwd: a file that is open still cannot be replaced); prints
//                                 "held" once it is open
//   file_op terminate FOLDER BYTES PROGRAM [ARGS...]
//                                 starts PROGRAM and ends it with TerminateProcess once a
//                                 temporary file of it in FOLDER holds BYTES bytes or more;
//                                 prints "terminated at N bytes"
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

// The size of the first temporary file of the program in `folder`, or -1 while there is none.
long long temporarySize(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\.trackwright-*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  return (long long)found.nFileSizeHigh << 32 | found.nFileSizeLow;
}

int terminate(const std::wstring& folder, long long bytes, int argc, wchar_t** argv) {
  std::wstring command;
  for (int i = 0; i < argc; ++i) command += (i ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return failed();
  }
  CloseHandle(process.hThread);
  long long seen = -1;
  while ((seen = temporarySize(folder)) < bytes) {
    if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
      std::fputs("file_op: the program ended first\n", stderr);
      return 1;
    }
  }
  if (!TerminateProcess(process.hProcess, 1)) return failed();
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  std::printf("\nterminated at %lld bytes\n", seen);
  return 0;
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
    DWORD sharing = FILE_SHARE_READ;
    if (std::wcscmp(argv[4], L"rw") == 0) sharing |= FILE_SHARE_WRITE;
    if (std::wcscmp(argv[4], L"rwd") == 0) sharing |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return hold(argv[2], millis(argv[3]), sharing);
  }
  if (argc >= 5 && std::wcscmp(argv[1], L"terminate") == 0) {
    return terminate(argv[2], std::wcstoll(argv[3], nullptr, 10), argc - 4, argv + 4);
  }
  std::fputs(
      "usage: file_op move FROM TO | delete PATH | hold PATH SECONDS rw|r|rwd | "
      "terminate FOLDER BYTES PROGRAM [ARGS...]\n",
      stderr);
  return 2;
}
