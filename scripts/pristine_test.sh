#!/usr/bin/env bash
# Runs the README's two commands in a pristine Debian: a minimal root made
# with debootstrap, the checkout copied into it, both commands run as root in
# a chroot. Proves that scripts/setup.sh installs every program they use; a
# machine the project was developed on always has more installed than that.
#
# Without root or debootstrap the stage is skipped, and says so (exit 0).
#
#   PRISTINE_DIR      where the root is made (default build-pristine/root;
#                     removed before and after)
#   PRISTINE_KEEP=1   keep the root afterwards, for a look inside
#   PRISTINE_TEST_ENV knobs for the test command inside the root
#                     (default "SKIP_ASAN=1 FUZZ_SECONDS=5", see below)
#
# Inside the root the test command leaves out the sanitizer stage and runs
# each fuzz harness for 5 seconds: that stage builds with the same compiler
# and libraries as the plain build, so it needs no program of its own, and the
# whole run has to fit CI's time beside the tests on the machine itself.
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "pristine root: skipped, it needs root (chroot, mounts)"
    exit 0
fi
if ! command -v debootstrap >/dev/null; then
    echo "pristine root: skipped, debootstrap is not installed"
    exit 0
fi

# The suite and mirror this machine itself uses, so the root is made from
# the same registry as everything else here.
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
mirror=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list 2>/dev/null | grep -v -- '-security' |
    sed -E 's/^URIs:[[:space:]]*//; s/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//' |
    awk '{print $1; exit}')
if [ -z "$mirror" ]; then
    echo "pristine root: no Debian mirror found in this machine's apt sources"
    exit 1
fi

root=${PRISTINE_DIR:-$top/build-pristine/root}
log_dir=$(dirname "$root")
mkdir -p "$log_dir"

mounted=()
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        # Tests inside may have left mounts below these; take them all down.
        umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" 2>/dev/null
    done
    mounted=()
}
cleanup() {
    unmount_all
    if [ "${PRISTINE_KEEP:-0}" != 1 ]; then
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf --one-file-system "$root"
echo "pristine root: debootstrap --variant=minbase $suite into $root"
started=$SECONDS
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log_dir/debootstrap.log" 2>&1; then
    echo "pristine root: debootstrap failed:"
    tail -n 30 "$log_dir/debootstrap.log"
    exit 1
fi
echo "pristine root: made in $((SECONDS - started)) s"

mount_into() { # type-or-bind source target
    mkdir -p "$root$3"
    if [ "$1" = bind ]; then
        mount --bind "$2" "$root$3"
    else
        mount -t "$1" "$2" "$root$3"
    fi && mounted+=("$root$3")
}
# The root a mount point of its own, so that a private mount namespace can
# be made inside it (the documentation check needs one).
mount --bind "$root" "$root" && mounted+=("$root") || exit 1
mount_into proc proc /proc || exit 1
mount_into sysfs sysfs /sys || exit 1
mount_into bind /dev /dev || exit 1
mount_into devpts devpts /dev/pts || exit 1
mount_into tmpfs tmpfs /run || exit 1
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The checkout as it stands (tracked and new files, build output left out).
mkdir -p "$root/src/corvent"
git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf - | tar -xf - -C "$root/src/corvent" || exit 1

run_inside() { # name command
    local name=$1 status
    shift
    echo "pristine root: $name"
    started=$SECONDS
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        TERM=dumb LANG=C.UTF-8 /bin/bash -c "cd /src/corvent && $*" \
        >"$log_dir/$name.log" 2>&1
    status=$?
    echo "pristine root: $name exited $status after $((SECONDS - started)) s"
    if [ $status -ne 0 ]; then
        tail -n 60 "$log_dir/$name.log"
    else
        grep -E '^(=== |stages:)|[0-9]+ passed' "$log_dir/$name.log" | tail -n 12
    fi
    return $status
}

status=0
run_inside demo "bash scripts/demo.sh" || status=1
run_inside test "SKIP_PRISTINE=1 ${PRISTINE_TEST_ENV:-SKIP_ASAN=1 FUZZ_SECONDS=5} bash scripts/test.sh" ||
    status=1
exit $status
