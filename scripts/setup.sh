#!/usr/bin/env bash
# Installs the packages the build and the tests need, when they are missing; packages named as
# arguments are installed too (bench/run.sh adds its own). TW_WINDOWS=0 leaves out the Windows
# cross build; TW_WINE=0 leaves out only Wine and the other tools of the Windows tests; TW_DEB=0
# leaves out the tools that build and check the Debian package.
set -euo pipefail

want=(cmake g++ ninja-build googletest libgtest-dev python3 jq gpsbabel "$@")
if [[ "${TW_WINDOWS:-1}" == 1 ]]; then
  # The compiler, and windres, objdump and strip for the program's resources and checks.
  want+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
  if [[ "${TW_WINE:-1}" == 1 ]]; then
    want+=(wine wine64 unzip)
  fi
fi
if [[ "${TW_DEB:-1}" == 1 ]]; then
  # CPack's dependencies from the program (dpkg-shlibdeps, file), Debian's hardening flags, and
  # the package's checks: lintian, the entry's validator, GLib's MIME look-up and launcher, and
  # the manual's renderers.
  want+=(dpkg-dev file lintian desktop-file-utils libglib2.0-bin shared-mime-info man-db
    groff-base mandoc)
fi
if [[ "${TW_FUZZ:-1}" == 1 ]]; then
  want+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
