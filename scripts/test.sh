#!/usr/bin/env bash
# Set-up, then every test: the unit and end-to-end tests (plain build and
# ASan+UBSan build), a short run of every fuzz harness, the quick stress
# drivers, the Debian package, the Ansible modules, the documentation's
# examples, and both README commands in a pristine Debian root. Exits
# non-zero when anything fails.
#
#   FUZZ_SECONDS   seconds per fuzz harness (default 30)
#   SKIP_ASAN=1, SKIP_FUZZ=1, SKIP_STRESS=1, SKIP_PACKAGE=1, SKIP_ANSIBLE=1,
#   SKIP_DOCS=1, SKIP_PRISTINE=1 leave a stage out (local use only)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

bash scripts/setup.sh || exit 1

passed=0
failed=0
stage() {
    local name=$1 started=$SECONDS
    shift
    echo "=== $name"
    if "$@"; then
        passed=$((passed + 1))
        echo "=== $name: passed ($((SECONDS - started)) s)"
    else
        failed=$((failed + 1))
        echo "=== $name: FAILED ($((SECONDS - started)) s)"
    fi
}

build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}

unit_and_e2e() {
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        ctest --test-dir build --output-on-failure --timeout 300 -j"$jobs"
}

sanitized() {
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVENT_SANITIZE=ON &&
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --test-dir build-asan --output-on-failure --timeout 600 -j"$jobs"
}

fuzz() {
    build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DCORVENT_FUZZ=ON -DBUILD_TESTING=OFF || return 1
    local status=0 harness name work
    for harness in build-fuzz/fuzz/*_fuzzer; do
        [ -x "$harness" ] || continue
        name=$(basename "$harness" _fuzzer)
        work=$(mktemp -d)
        dict=()
        [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
        # New inputs go to a scratch folder; the checked-in corpus is only read.
        if ! "$harness" "$work" "fuzz/corpus/$name" "${dict[@]}" -max_total_time="$fuzz_seconds" \
            -rss_limit_mb=2048 -print_final_stats=1 >"$work.log" 2>&1; then
            echo "fuzz harness $name found a problem:"
            tail -n 60 "$work.log"
            status=1
        else
            grep -E 'stat::number_of_executed_units' "$work.log" | sed "s/^/$name: /"
        fi
        rm -rf "$work" "$work.log"
    done
    return $status
}

stress() {
    local script status=0
    for script in tests/stress/run_*.sh; do
        [ -f "$script" ] || continue
        QUICK=1 bash "$script" "$root/build" || status=1
    done
    return $status
}

stage "unit and end-to-end tests" unit_and_e2e
[ "${SKIP_ASAN:-0}" = 1 ] || stage "sanitizer build tests" sanitized
[ "${SKIP_FUZZ:-0}" = 1 ] || stage "fuzz harnesses" fuzz
[ "${SKIP_STRESS:-0}" = 1 ] || stage "stress drivers" stress
[ "${SKIP_PACKAGE:-0}" = 1 ] || stage "Debian package" bash scripts/package_test.sh build-deb
[ "${SKIP_ANSIBLE:-0}" = 1 ] || stage "Ansible modules" bash scripts/ansible_test.sh build/corvent
[ "${SKIP_DOCS:-0}" = 1 ] || stage "documentation examples" sh tests/docs/run_docs_check.sh build/corvent
[ "${SKIP_PRISTINE:-0}" = 1 ] || stage "README commands in a pristine root" bash scripts/pristine_test.sh

echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
