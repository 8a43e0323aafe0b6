// The program's entry point.
#include "app/front_end.hpp"

#ifdef _WIN32
// The UTF-16 command line, so that any file name arrives intact (linked with -municode).
int wmain(int argc, wchar_t** argv) {
  tw::runMain(argc, argv);
}
#else
int main(int argc, char** argv) {
  tw::runMain(argc, argv);
}
#endif
