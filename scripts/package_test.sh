#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it: its files
# and their modes, its control fields (Depends computed from the program's
# libraries), the compressed documents, the program unpacked into a
# throw-away root and run from there, the bash completion against a
# throw-away installation, and lintian (when installed) without errors.
# Prints every check that failed and exits 1 if any did.
#
#   bash scripts/package_test.sh [BUILD-DIR]     (default: build-deb)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$(pwd)
build=${1:-build-deb}

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

package=$(bash scripts/package.sh "$build" | tail -n 1)
if [ ! -f "$package" ]; then
    echo "package test: scripts/package.sh made no package"
    exit 1
fi
echo "package test: $package"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$package")" = "corvent_${version}_${arch}.deb" ] ||
    fail "package file name $(basename "$package")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- contents: every file with its mode and owner, nothing outside /usr
dpkg-deb -c "$package" | awk '{print $1, $2, $6}' >"$work/contents"
while read -r mode path; do
    grep -qxF -- "$mode root/root ./$path" "$work/contents" || fail "contents: no $mode ./$path"
done <<'FILES'
-rwxr-xr-x usr/bin/corvent
-rw-r--r-- usr/share/man/man1/corvent.1.gz
-rw-r--r-- usr/share/bash-completion/completions/corvent
-rw-r--r-- usr/share/doc/corvent/copyright
-rw-r--r-- usr/share/doc/corvent/changelog.Debian.gz
-rw-r--r-- usr/share/doc/corvent/examples/registry.reg
-rw-r--r-- usr/share/corvent/ansible/library/corvent_key.py
-rw-r--r-- usr/share/corvent/ansible/library/corvent_facts.py
-rw-r--r-- usr/share/corvent/ansible/examples/keep-key.yml
-rw-r--r-- usr/share/lintian/overrides/corvent
FILES
awk '$3 !~ /^\.\/usr\// && $3 != "./"' "$work/contents" | grep . && fail "contents: files outside /usr"
awk '$2 != "root/root"' "$work/contents" | grep . && fail "contents: files not owned by root"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$work/contents" | grep . && fail "contents: folder modes"

# --- control fields
field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = corvent ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = admin ] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | wc -l)" -ge 5 ] || fail "Description is not a synopsis with a long text"
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libxml2 libarchive13 libxmlrpc-c++ libboost-filesystem \
    libboost-iostreams; do
    [[ $depends == *"$library"* ]] || fail "Depends names no $library"
done
[[ $depends =~ \(\>=\ [0-9] ]] || fail "Depends gives no versions (not computed by dpkg-shlibdeps?)"

# --- unpacked into a throw-away root
root=$work/root
dpkg-deb -x "$package" "$root" || fail "dpkg-deb -x"
corvent=$root/usr/bin/corvent
file -b "$corvent" | grep -q ', stripped' || fail "the program is not stripped: $(file -b "$corvent")"
ldd "$corvent" | grep 'not found' && fail "libraries not found"
[ "$("$corvent" --version)" = "corvent $version" ] || fail "--version: $("$corvent" --version)"
"$corvent" --help >"$work/help" || fail "--help exit code"
head -n 1 "$work/help" | grep -q '^Usage: corvent COMMAND' || fail "--help: $(head -n 1 "$work/help")"

# gzip -9n: no file name and no time stamp in the header (bytes 3 to 7 zero),
# and the content is the tree's.
gzip_header_clean() { [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' \n')" = 0000000000 ]; }
docs=$root/usr/share/doc/corvent
while read -r packed original; do
    gzip_header_clean "$root/$packed" || fail "$packed has a name or time stamp (not gzip -9n)"
    cmp -s <(gzip -dc "$root/$packed") "$original" || fail "$packed is not $original"
done <<'PAIRS'
usr/share/man/man1/corvent.1.gz doc/corvent.1
usr/share/doc/corvent/changelog.Debian.gz packaging/debian/changelog
PAIRS
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version 2>/dev/null)
[ "$changelog_version" = "$version" ] ||
    fail "the changelog's newest entry is $changelog_version, the project's version $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$docs/copyright" || fail "copyright is not in the machine-readable format"
# The example store is one the program reads: the check names the
# repository folder under its PRODUCT_ROOT_D.
TARVO_REGISTRY=$docs/examples/registry.reg "$corvent" --check >"$work/check" 2>&1
grep -q '/opt/tarvo/admin/repository' "$work/check" ||
    fail "the example store: $(cat "$work/check")"

# --- bash completion, with the unpacked program on a throw-away installation
# shellcheck source=packaging/tests/installation.sh
source packaging/tests/installation.sh
make_installation "$work/installation"
samples=$work/installation/samples
for sample in antivirus.key backup.zip; do
    "$corvent" --install-additional --source-file="$samples/$sample" >/dev/null ||
        fail "installing the sample key $sample"
done

# complete EXPECTED WORD...: the replies (sorted, space-separated) to
# completing the last word, the words split as bash splits them. The
# completion runs in a shell of its own with the package's file sourced.
complete_case() {
    local expected=$1
    shift
    local got
    got=$(PATH=$root/usr/bin:$PATH bash -c '
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        [ -n "${BREAKS+x}" ] && COMP_WORDBREAKS=$BREAKS
        COMPREPLY=()
        _corvent corvent
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' \
        completion "$root/usr/share/bash-completion/completions/corvent" "$@" 2>&1)
    got=${got% }
    [ "$got" = "$expected" ] || fail "completion of [$*]: got [$got], want [$expected]"
}
complete_case "--inspect --install --install-additional" corvent --ins
complete_case "--check --fetch --fetch-additional --fetch-file --get-key-number --help --inspect \
--install --install-additional --list --remove-additional --version" corvent ""
complete_case "--cleanup --nobackup --noevent --norestart --source-file=" corvent --install ""
complete_case "--cleanup --nobackup --noevent --norestart" corvent --install --source-file = a.key ""
complete_case "--key-file= --norestart" corvent --remove-additional ""
complete_case "" corvent --fetch ""
complete_case "" corvent --version --
complete_case "--format= --history" corvent --list --
complete_case "--expires-within= --format=" corvent --check ""
complete_case "json text" corvent --inspect --format =
complete_case "json" corvent --check --format = j
complete_case "$samples/antivirus.key" corvent --install --source-file = "$samples/ant"
complete_case "$samples/backup.zip $samples/broken.xml" corvent --fetch-additional --key-file = "$samples/b"
complete_case "$samples/main.xml" corvent --get-key-number --key-file = "$samples/m"
complete_case "$samples/renewal.eml" corvent --inspect --source-file = "$samples/r"
# Key IDs of the installed keys, not file names, after --remove-additional.
complete_case "ADD00007.0003 BKP.4321.0005" corvent --remove-additional --key-file =
complete_case "BKP.4321.0005" corvent --remove-additional --norestart --key-file = B
# With "=" not breaking words, the reply is the whole word.
BREAKS=$' \t\n' complete_case "--key-file=ADD00007.0003" corvent --remove-additional --key-file=A
BREAKS=$' \t\n' complete_case "--source-file=$samples/main.xml" corvent --install --source-file="$samples/mai"
# No installation: no IDs, and nothing printed.
TARVO_REGISTRY=$work/none.reg complete_case "" corvent --remove-additional --key-file =
# Every parameter --help names for a command is offered for it.
while read -r command parameters; do
    [[ $command == --* ]] || continue
    offered=$(PATH=$root/usr/bin:$PATH bash -c 'source "$1"; COMP_WORDS=(corvent "$2" "")
        COMP_CWORD=2; _corvent corvent; echo " ${COMPREPLY[*]} "' completion \
        "$root/usr/share/bash-completion/completions/corvent" "$command" </dev/null)
    while read -r parameter; do
        [[ $offered == *" $parameter "* ]] || fail "completion of $command offers no $parameter"
    done < <(grep -o -- '--[a-z-]*=\?' <<<"$parameters")
done < <(sed -n 's/^  \(--[a-z-]*\) \(.*\)$/\1 \2/p' "$work/help" | sed 's/  .*//')

# --- lintian: errors fail, warnings are shown
if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$package" >"$work/lintian" 2>&1
    status=$?
    cat "$work/lintian"
    # 1 means findings at error level (counted below); more is lintian's own failure.
    ((status <= 1)) || fail "lintian could not check the package (exit status $status)"
    grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
    grep -q ' hardening-' "$work/lintian" && fail "lintian finds the program without some hardening"
else
    echo "package test: lintian is not installed; its check is skipped"
fi

if ((failures)); then
    echo "package test: $failures check(s) FAILED"
    exit 1
fi
echo "package test: passed"
