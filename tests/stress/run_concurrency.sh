#!/bin/sh
# Runs the concurrency stress driver against BUILD_DIR/corvent (default: build).
# QUICK=1 selects the short mode used by scripts/test.sh; further arguments
# go to the driver (see tests/stress/README.md).
here=$(dirname "$0")
build=${1:-build}
[ $# -gt 0 ] && shift
if [ "${QUICK:-0}" = 1 ]; then
    set -- --quick "$@"
fi
exec python3 "$here/concurrency.py" "$build" "$@"
