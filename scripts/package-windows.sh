#!/usr/bin/env bash
# Builds the Windows download, dist/trackwright-VERSION-win64.zip: trackwright.exe cross-built
# with MinGW-w64 (in build-win, shared with scripts/test-windows.sh) and its Chinese guide.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TW_FUZZ=0 TW_WINE=0 bash "$root/scripts/setup.sh"

# Release: the stripped program that users download.
cmake -S "$root" -B "$root/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
ninja -C "$root/build-win" -j "$(nproc)" windows_zip
