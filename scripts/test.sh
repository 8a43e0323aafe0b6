#!/usr/bin/env bash
# Builds and runs every test: the Debian package and the suite, which checks it, then the same
# suite under ASan + UBSan in an optimised gcc build, a short run of every fuzz harness
# (TW_FUZZ_SECONDS each, 30 by default; TW_FUZZ=0 skips it), then the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/setup.sh"

echo "== Debian package"
bash "$root/scripts/package-linux.sh"

echo "== native build and tests"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=ON >/dev/null
ninja -C "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (gcc, RelWithDebInfo)"
# Optimised, so that what only an optimising gcc warns of fails here too; the sanitizers and the
# library's checks catch what they catch in a Debug build, and the suite runs in half the time.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER=g++ >/dev/null
ninja -C "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --timeout 600

if [[ "${TW_FUZZ:-1}" == 1 ]]; then
  echo "== fuzz harnesses, ${TW_FUZZ_SECONDS:-30} s each"
  bash "$root/fuzz/run.sh" all "${TW_FUZZ_SECONDS:-30}"
fi

echo "== Windows (MinGW-w64 cross build under Wine)"
TW_NATIVE_DIR="$root/build" bash "$root/scripts/test-windows.sh"
