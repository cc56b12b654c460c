#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and fuzz.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  clang libclang-rt-dev
  libgtest-dev libgmock-dev googletest
  libxml2-dev
  libxmlrpc-c++8-dev
  libboost-dev libboost-filesystem-dev libboost-date-time-dev libboost-iostreams-dev
  libarchive-dev
  nlohmann-json3-dev
  libmimalloc-dev
  valgrind hyperfine time
  sharutils libarchive-tools
  python3
  debootstrap groff-base man-db
  dpkg-dev file lintian ansible-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
