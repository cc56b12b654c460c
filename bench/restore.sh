#!/usr/bin/env bash
# Puts a fresh copy of a saved repository in place before one measured run,
# then flushes the file system so the run's own fsyncs do not pay for the copy.
# Usage: restore.sh SAVED_REPOSITORY LIVE_REPOSITORY TMPDIR
set -eu
rm -rf "$2" "$3"
cp -a "$1" "$2"
mkdir -p "$3"
sync -f "$2"
