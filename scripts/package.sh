#!/usr/bin/env bash
# Builds the Debian package corvent_<version>_amd64.deb from the tree with
# CPack, in a build folder of its own (a release build without the tests),
# and prints the package's path as its last line.
#
#   bash scripts/package.sh [BUILD-DIR]     (default: build-deb)
#
# Needs cmake, a C++ compiler and the libraries setup.sh installs, plus
# dpkg-dev (dpkg-shlibdeps computes Depends from the program's libraries).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
# Files and folders of the package get Debian's usual modes (0644 and 0755).
umask 022

launcher=()
if command -v ccache >/dev/null; then
    # The program is shipped stripped, so the build folder named in its debug
    # information does not matter: objects compiled in other build folders
    # with the same flags are reused.
    export CCACHE_NOHASHDIR=true
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The compiler and linker flags are Debian's for its own packages, with
# every hardening feature dpkg-buildflags knows; the project's own set adds
# what an older dpkg lacks (stack-clash and control-flow protection) and
# raises fortification to level 3 where the compiler has it. CMake reads
# CFLAGS, CXXFLAGS and LDFLAGS when it first configures a folder, so a folder
# made with other flags starts afresh.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
export LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_CXX_FLAGS:STRING=$CXXFLAGS" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCORVENT_SANITIZE=OFF -DCORVENT_FUZZ=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target corvent
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package=$build/corvent_${version}_$(dpkg --print-architecture).deb
rm -f "$package"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
    cat "$build/cpack.log"
    echo "package: cpack failed"
    exit 1
}
[ -f "$package" ] || {
    cat "$build/cpack.log"
    echo "package: cpack made no $package"
    exit 1
}
echo "$(cd "$(dirname "$package")" && pwd)/$(basename "$package")"
