#!/bin/sh
# Checks the checker against its fixtures, then the man page and the README
# against CORVENT (default: build/corvent). Exits non-zero when either fails.
here=$(dirname "$0")
corvent=${1:-build/corvent}
status=0
python3 "$here/check_docs.py" --self-test "$corvent" || status=1
python3 "$here/check_docs.py" "$corvent" || status=1
exit $status
