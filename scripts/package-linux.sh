#!/usr/bin/env bash
# Builds the Debian package, dist/trackwright_VERSION_ARCH.deb, with CPack: a release build in
# build-deb of only what is installed, with Debian's hardening flags, installed under /usr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TW_FUZZ=0 TW_WINDOWS=0 bash "$root/scripts/setup.sh"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$root/build-deb" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
ninja -C "$root/build-deb" -j "$(nproc)" trackwright linux_data

staging="$root/build-deb/cpack"
rm -f "$staging"/*.deb
(cd "$root/build-deb" && cpack -B "$staging" >/dev/null)
debs=("$staging"/*.deb)
mkdir -p "$root/dist"
mv "${debs[0]}" "$root/dist/"
echo "wrote dist/$(basename "${debs[0]}")"
