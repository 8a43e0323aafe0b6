#!/usr/bin/env bash
# Line and branch coverage of src/ with clang's source-based coverage: builds build-cov/, runs
# the whole test suite and replays each fuzz harness's kept corpus (fuzz/corpus/NAME), then
# prints the coverage of every file of src/ and in total. The Windows-only files are not built
# here, so they are not counted.
#
#   bash scripts/coverage.sh [--html DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
html=""
if [[ ${1:-} == --html ]]; then
  html=${2:?--html needs a folder}
fi
TW_WINDOWS=0 bash "$root/scripts/setup.sh" llvm-14

build=$root/build-cov
profiles=$build/profiles
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTW_COVERAGE=ON -DTW_TESTS=ON >/dev/null
ninja -C "$build" --quiet
rm -rf "$profiles"
mkdir -p "$profiles"
# %p: one profile per process (the end-to-end tests start the program many times); %m merges
# the runs of the same program as they end.
export LLVM_PROFILE_FILE="$profiles/%m-%p.profraw"

echo "== test suite"
ctest --test-dir "$build" -j "$(nproc)" --timeout 600 --output-on-failure >"$build/ctest.log" || {
  tail -n 40 "$build/ctest.log" >&2
  exit 1
}
tail -n 3 "$build/ctest.log"

mapfile -t harnesses <"$root/fuzz/harnesses.txt"
for h in "${harnesses[@]}"; do
  echo "== kept corpus of $h"
  "$build/fuzz/replay/replay_$h" -runs=0 "$root/fuzz/corpus/$h" 2>"$build/replay_$h.log" || {
    tail -n 20 "$build/replay_$h.log" >&2
    exit 1
  }
done

# Runs that the tests stop at a file size or memory limit leave a profile cut short, which
# is left out.
rm -f "$build/coverage.profdata"
llvm-profdata-14 merge -sparse -failure-mode=all "$profiles"/*.profraw \
  -o "$build/coverage.profdata" 2>&1 | grep -v "invalid instrumentation profile data" || true
test -s "$build/coverage.profdata"
objects=(-object "$build/tests/trackwright_tests" -object "$build/clipgen")
for h in "${harnesses[@]}"; do objects+=(-object "$build/fuzz/replay/replay_$h"); done
mapfile -t sources < <(find "$root/src" -name '*.cpp' -o -name '*.hpp' | grep -v '_windows\.cpp$' |
  sort)
echo
llvm-cov-14 report "$build/trackwright" "${objects[@]}" -instr-profile="$build/coverage.profdata" \
  "${sources[@]}" | sed "s|$root/||"
if [[ -n $html ]]; then
  llvm-cov-14 show "$build/trackwright" "${objects[@]}" \
    -instr-profile="$build/coverage.profdata" -format=html -output-dir="$html" "${sources[@]}"
  echo "HTML report in $html"
fi
