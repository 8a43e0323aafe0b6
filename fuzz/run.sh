#!/usr/bin/env bash
# Runs a fuzz harness for a given time: fuzz/run.sh HARNESS SECONDS, or fuzz/run.sh all SECONDS
# for each harness in turn; 0 seconds runs just the seeds and the kept corpus once.
# Harnesses: box_reader, extract, gpmf, whole_run.
# Builds with clang into $TW_FUZZ_BUILD (default build-fuzz), makes the seed corpora from our
# clip generator and the recordings in that build's CMake cache variable TW_SAMPLES_DIR, and
# keeps what each harness learns in build-fuzz/corpus/HARNESS. A crash stops the run with a
# non-zero status; the input that caused it is left in build-fuzz/artifacts/HARNESS/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=(box_reader extract gpmf whole_run)
if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh {${all[*]// /|}|all} SECONDS" >&2
  exit 2
fi
if [[ $1 == all ]]; then
  harnesses=("${all[@]}")
else
  [[ " ${all[*]} " == *" $1 "* ]] || { echo "fuzz/run.sh: unknown harness '$1'" >&2; exit 2; }
  harnesses=("$1")
fi
seconds=$2
build=${TW_FUZZ_BUILD:-$root/build-fuzz}

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" --quiet
samples=$(cmake -N -LA "$build" | sed -n 's/^TW_SAMPLES_DIR:[A-Z]*=//p')
rm -rf "$build/seeds"
"$build/make_seeds" "$samples" "$build/seeds"

for h in "${harnesses[@]}"; do
  case $h in
    gpmf) seeds=$build/seeds/gpmf dict=gpmf.dict ;;
    *) seeds=$build/seeds/mp4 dict=mp4.dict ;;
  esac
  mkdir -p "$build/corpus/$h" "$build/artifacts/$h"
  # -timeout: one input taking this long counts as a hang; -rss_limit_mb also bounds any
  # single allocation, so reserving a claimed count instead of what the file holds fails.
  if ((seconds > 0)); then
    limit=-max_total_time=$seconds
    echo "== fuzz_$h for $seconds s"
  else
    limit=-runs=0
    echo "== fuzz_$h over its seeds and corpus"
  fi
  "$build/fuzz_$h" "$build/corpus/$h" "$seeds" \
    -dict="$root/fuzz/$dict" "$limit" -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$h/" -print_final_stats=1 2>"$build/fuzz_$h.log" || {
    tail -n 60 "$build/fuzz_$h.log" >&2
    echo "fuzz_$h found a failure; the input is in $build/artifacts/$h/" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
    "$build/fuzz_$h.log" || true
done
