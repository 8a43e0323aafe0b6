// Moves or deletes a file through the Windows calls that the file manager uses, for the tests
// under Wine: exit status 0 when done, else 1 and the system's error code on standard error.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  BOOL done;
  if (argc == 4 && std::wcscmp(argv[1], L"move") == 0) {
    done = MoveFileExW(argv[2], argv[3], 0);
  } else if (argc == 3 && std::wcscmp(argv[1], L"delete") == 0) {
    done = DeleteFileW(argv[2]);
  } else {
    std::fputs("usage: file_op move FROM TO | file_op delete PATH\n", stderr);
    return 2;
  }
  if (!done) {
    std::fprintf(stderr, "file_op: system error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
