#!/usr/bin/env bash
# Builds the program and runs it on the given MP4, or on a clip made by our generator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TW_WINDOWS=0 TW_FUZZ=0 TW_DEB=0 bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$root/build" trackwright clipgen >/dev/null
clip=${1:-}
if [[ -z "$clip" ]]; then
  mkdir -p "$root/out"
  clip="$root/out/demo.mp4"
  "$root/build/clipgen" "$clip" --seconds 60
fi
exec "$root/build/trackwright" "$clip"
