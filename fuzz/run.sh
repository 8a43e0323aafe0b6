#!/usr/bin/env bash
# Runs a fuzz harness for a given time: fuzz/run.sh HARNESS SECONDS, or fuzz/run.sh all SECONDS
# for each harness in turn; 0 seconds runs just the seeds and the kept corpus once. With
# TW_FUZZ_RUNS=N set, each harness runs N inputs instead of for SECONDS.
# Harnesses: those named in fuzz/harnesses.txt.
# Builds with clang into $TW_FUZZ_BUILD (default build-fuzz), makes the seed corpora from our
# clip generator and the recordings in that build's CMake cache variable TW_SAMPLES_DIR, and
# starts from the kept corpus in fuzz/corpus/HARNESS (in the repository) and what earlier runs
# found in build-fuzz/corpus/HARNESS, where new inputs go. A crash stops the run with a
# non-zero status; the input that caused it is left in build-fuzz/artifacts/HARNESS/.
#
#   fuzz/run.sh --keep HARNESS|all
# merges all of that into a minimal set that keeps every edge reached (libFuzzer's -merge=1)
# and makes it the new kept corpus in fuzz/corpus/HARNESS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t all <"$root/fuzz/harnesses.txt"
keep=0
if [[ ${1:-} == --keep && $# -eq 2 ]]; then
  keep=1
  set -- "$2" 0
fi
if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh {${all[*]// /|}|all} SECONDS, or fuzz/run.sh --keep HARNESS|all" >&2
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
  # The largest input each harness takes: clips of up to 64 KiB (16 KiB for the box reader
  # alone), payloads of up to 32 KiB.
  case $h in
    gpmf) seeds=$build/seeds/gpmf dict=gpmf.dict max_len=32768 ;;
    # Numbers and elements from any bytes: the payloads make a start.
    fast_paths) seeds=$build/seeds/gpmf dict=gpmf.dict max_len=4096 ;;
    box_reader) seeds=$build/seeds/mp4 dict=mp4.dict max_len=16384 ;;
    # A region of media data: the clips' bytes make a start, the units' keys a dictionary.
    media_search) seeds=$build/seeds/mp4 dict=gpmf.dict max_len=16384 ;;
    *) seeds=$build/seeds/mp4 dict=mp4.dict max_len=65536 ;;
  esac
  kept=$root/fuzz/corpus/$h
  mkdir -p "$build/corpus/$h" "$build/artifacts/$h" "$kept"
  if ((keep)); then
    echo "== fuzz_$h: merging into $kept"
    rm -rf "$build/merged/$h"
    mkdir -p "$build/merged/$h"
    # Edges only (-use_counters=0): one input per new edge keeps every line and branch reached
    # in a few hundred KB; counting how often an edge runs would keep thousands of near-copies.
    "$build/fuzz_$h" -merge=1 -use_counters=0 -max_len=$max_len "$build/merged/$h" "$kept" \
      "$build/corpus/$h" "$seeds" 2>"$build/merge_$h.log" || {
      tail -n 30 "$build/merge_$h.log" >&2
      exit 1
    }
    rm -rf "$kept"
    mv "$build/merged/$h" "$kept"
    echo "$(ls "$kept" | wc -l) inputs, $(du -sh "$kept" | cut -f1)"
    continue
  fi
  # -timeout: one input taking this long counts as a hang; -rss_limit_mb also bounds any
  # single allocation, so reserving a claimed count instead of what the file holds fails.
  if [[ -n ${TW_FUZZ_RUNS:-} ]]; then
    limit=-runs=$TW_FUZZ_RUNS
    echo "== fuzz_$h for $TW_FUZZ_RUNS inputs"
  elif ((seconds > 0)); then
    limit=-max_total_time=$seconds
    echo "== fuzz_$h for $seconds s"
  else
    limit=-runs=0
    echo "== fuzz_$h over its seeds and corpus"
  fi
  "$build/fuzz_$h" "$build/corpus/$h" "$kept" "$seeds" \
    -dict="$root/fuzz/$dict" "$limit" -max_len=$max_len -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$h/" -print_final_stats=1 2>"$build/fuzz_$h.log" || {
    tail -n 60 "$build/fuzz_$h.log" >&2
    echo "fuzz_$h found a failure; the input is in $build/artifacts/$h/" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
    "$build/fuzz_$h.log" || true
done
