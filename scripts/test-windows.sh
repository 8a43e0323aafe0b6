#!/usr/bin/env bash
# Cross-builds trackwright.exe and the test suite with MinGW-w64 and runs them under Wine,
# including a byte-for-byte comparison with a native build of the same sources, and builds the
# Windows download, which the tests unpack and run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
TW_FUZZ=0 bash "$root/scripts/setup.sh"

start=$SECONDS
step() { echo "== $1 (at $((SECONDS - start)) s)"; }

# The native build to compare with: the caller's (scripts/test.sh passes build/), or our own.
native=${TW_NATIVE_DIR:-$root/build-winref}
step "native reference build ($native)"
if [[ ! -f "$native/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF >/dev/null
fi
ninja -C "$native" -j "$jobs" trackwright clipgen

# Wine must see a UTF-8 locale or it mangles non-ASCII arguments; no display, no log noise,
# and no Mono or Gecko installers when the prefix is made.
export WINEPREFIX="$root/build-win/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

step "cross build (build-win)"
cmake -S "$root" -B "$root/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTW_NATIVE_DIR="$native" -DTW_TESTS=ON \
  >/dev/null
ninja -C "$root/build-win" -j "$jobs"

step "Windows download"
bash "$root/scripts/package-windows.sh"

step "Wine prefix"
# Its first start prints set-up messages; a server that outlives each test program saves the
# start of Wine's services every time. Started with stdio on /dev/null so that no background
# process holds CTest's output open.
wineserver -k </dev/null >/dev/null 2>&1 || true  # a server left behind by an earlier run
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1

step "tests under Wine"
ctest --test-dir "$root/build-win" -j "$jobs" --output-on-failure --timeout 300
step "done"
