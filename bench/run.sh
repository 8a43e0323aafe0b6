#!/usr/bin/env bash
# Builds the program and the clip generator, then times the program on a one-hour and a
# four-hour generated clip against the floor of its file work, in a tmpfs folder (/dev/shm, when
# it has 5 GiB free) and in the work folder on disk; on the real 12-second recording against the
# usage text; and the search of the media data of a recording whose index was cut off against a
# plain read, and of regions crafted against the search (nested DEVC units, DEVC headers hidden
# in values) against random bytes (bench/bench.py). Needs about 8 GB free in the work folder.
#
#   bash bench/run.sh [--runs N] [--karma-runs N] [--keep] [--only PART] [--tmpfs DIR] [--check]
#
# --check: exits with status 1 when a row breaks its rule (the targets printed at the end).
#
# TW_BENCH_DIR picks the work folder (default: a new folder under /tmp, removed at the end).
# The recording comes from build-bench's CMake cache variable TW_SAMPLES_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

TW_WINDOWS=0 TW_FUZZ=0 bash "$root/scripts/setup.sh" time

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" trackwright clipgen scan_bench >/dev/null
samples=$(cmake -N -LA "$build" | sed -n 's/^TW_SAMPLES_DIR:[A-Z]*=//p')

work=${TW_BENCH_DIR:-}
if [[ -z "$work" ]]; then
  work=$(mktemp -d /tmp/trackwright-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

python3 "$root/bench/bench.py" --program "$build/trackwright" --clipgen "$build/clipgen" \
  --scan-bench "$build/scan_bench" --samples "$samples" --work "$work" "$@"
