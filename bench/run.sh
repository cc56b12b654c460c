#!/usr/bin/env bash
# Benchmarks corvent's commands on repositories of 1, 100, 1,000 and 10,000
# keys, and on registries of 100, 1,000 and 10,000 entries whose key documents
# are gone, against two floors: process start (bare, and with corvent's shared
# libraries) and the repository I/O floor (read every stored file, replace
# "registry.xml" durably), with and without parsing. Per command and size it
# records the median wall time (hyperfine), the instruction count (callgrind)
# and the peak resident memory (GNU time), keeps callgrind profiles, and
# writes the results table into bench/README.md.
#
# Usage: bench/run.sh
# Environment (all optional):
#   BENCH_BUILD      build directory            (default: <checkout>/build-bench)
#   BENCH_OUT        scratch and raw results    (default: bench/out)
#   BENCH_SIZES      repository sizes           (default: "1 100 1000 10000")
#   BENCH_INSTALL_UP_TO  sizes up to this many keys are built by installing the
#                    keys one by one; a larger size by placing the remaining
#                    key files in "keys" and letting one command's load
#                    register them, as it does with any key file it finds
#                    (default: 1000)
#   BENCH_UNKNOWN_SIZES  sizes whose repository is also measured with every
#                    key file but the main key's removed: the registry keeps
#                    the entries one load leaves, and the load takes them for
#                    unknown keys
#                    (default: "100 1000 10000"; each must be in BENCH_SIZES)
#   BENCH_RUNS       timed runs per command     (default: 15)
#   BENCH_MEM_RUNS   peak-memory runs           (default: 3)
#   BENCH_CALLGRIND  0 skips instruction counts and profiles (default: 1)
#   BENCH_REUSE      1 reuses repositories built by an earlier run with the
#                    same binary, "any" whatever binary built them (the
#                    repository format does not change) (default: 0, rebuild)
#   BENCH_PRELOAD    a shared library every measured program runs with
#                    (LD_PRELOAD), for measuring another allocator side by side
#   BENCH_NO_README  1 leaves README.md alone, the report goes to OUT only
#   BENCH_CORVENT    measure this binary instead of building one; BENCH_BUILD
#                    must then name the build directory it came from, whose
#                    CMakeCache.txt gives the floors' compiler and flags
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(dirname "$here")
build=${BENCH_BUILD:-$checkout/build-bench}
out=${BENCH_OUT:-$here/out}
read -r -a sizes <<<"${BENCH_SIZES:-1 100 1000 10000}"
read -r -a unknown_sizes <<<"${BENCH_UNKNOWN_SIZES-100 1000 10000}"
install_up_to=${BENCH_INSTALL_UP_TO:-1000}
preload=${BENCH_PRELOAD:-}
runs=${BENCH_RUNS:-15}
mem_runs=${BENCH_MEM_RUNS:-3}
use_callgrind=${BENCH_CALLGRIND:-1}

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
if [ "$use_callgrind" = 1 ]; then
  command -v valgrind >/dev/null || die "valgrind is missing (scripts/setup.sh installs it)"
fi

# ------------------------------------------------------------------ building
if [ -n "${BENCH_CORVENT:-}" ]; then
  corvent=$BENCH_CORVENT
  [ -f "$build/CMakeCache.txt" ] || die "BENCH_CORVENT needs BENCH_BUILD, the build directory it came from"
else
  say "building release corvent in $build"
  cmake -S "$checkout" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvent -j2 >/dev/null
  corvent=$build/corvent
fi
[ -x "$corvent" ] || die "no $corvent after the build"

# The floors are compiled with the compiler and flags of the release build.
# The "libs" variants load exactly the shared libraries corvent loads and
# export their symbols the same way, so dynamic loading costs the same.
cache=$build/CMakeCache.txt
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache" | tr '[:lower:]' '[:upper:]')
read -r -a cxxflags <<<"$(sed -n 's/^CMAKE_CXX_FLAGS:[A-Z]*=//p' "$cache") $(sed -n "s/^CMAKE_CXX_FLAGS_${build_type:-RELEASE}:[A-Z]*=//p" "$cache") -Wall -Wextra -std=c++17"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }
mapfile -t libs < <(needed "$corvent")
libflags=(-rdynamic -Wl,--no-as-needed)
for lib in "${libs[@]}"; do
  case $lib in libc.so.*|ld-linux*) ;; *) libflags+=("-l:$lib") ;; esac
done
libflags+=(-Wl,--as-needed)
floors=$out/floors
mkdir -p "$floors"
say "building the floors with $cxx ${cxxflags[*]}"
"$cxx" "${cxxflags[@]}" "$here/floor/start.cc" -o "$floors/start-bare"
"$cxx" "${cxxflags[@]}" "$here/floor/start.cc" -o "$floors/start-libs" "${libflags[@]}"
"$cxx" "${cxxflags[@]}" -I/usr/include/libxml2 "$here/floor/io_floor.cc" -o "$floors/io" "${libflags[@]}"
loaded() { ldd "$1" | awk '{print $1}' | sort; }
for floor in start-libs io; do
  [ "$(needed "$floors/$floor")" = "$(needed "$corvent")" ] &&
    [ "$(loaded "$floors/$floor")" = "$(loaded "$corvent")" ] ||
    die "$floor does not load the same libraries as corvent"
done

# ------------------------------------------------------------- installation
keys=$out/keys
run=$out/run                       # the installation the commands see
root=$run/root
live=$root/admin/repository
export TARVO_REGISTRY=$run/registry.reg
export TMPDIR=$run/tmp

count=1
for n in "${sizes[@]}"; do if ((n > count)); then count=$n; fi; done
say "writing $count key documents to $keys"
rm -rf "$keys"
python3 "$here/genkeys.py" "$keys" "$count"
mapfile -t manifest <"$keys/manifest.tsv"

mkdir -p "$root/admin/logs" "$TMPDIR"
cat >"$TARVO_REGISTRY" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]
"PRODUCT_ROOT_D"="$root"
"CrashDumpsEnabled"=dword:00000000
EOF

# A size is "N" (N keys) or "uN" (the N-key repository with every key file
# but the main key's removed: N registry entries, N - 1 of them unknown keys).
saved() { echo "$out/repo-$1"; }
keys_of() { echo "${1#u}"; }
stamp=$(sha256sum "$corvent" | cut -c1-16)

# The number of entries in the "active" struct of a registry.xml.
active_entries() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
for member in root.find("struct").findall("member"):
    if member.findtext("name") == "active":
        print(len(member.find("value").find("struct").findall("member")))
        break
else:
    print(0)
PY
}

build_repositories() {
  rm -rf "$live"
  mkdir -p "$live"/{keys,backup,lock,restart}
  printf 'qv-key-repository-1.0\n' >"$live/info"
  local installed=0 start=$SECONDS row file
  for n in "${sizes[@]}"; do
    if ((n > install_up_to && installed > 0)); then
      # Placed, then registered by the load of one command.
      python3 - "$keys" "$live/keys" "$installed" "$n" <<'PY'
import shutil
import sys
keys, target, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(f"{keys}/manifest.tsv") as manifest:
    files = [line.split("\t")[0] for line in manifest]
for i in range(first, last):
    shutil.copyfile(f"{keys}/{files[i]}", f"{target}/placed{i:06d}")
PY
      installed=$n
      "$corvent" --get-key-number >/dev/null || die "the load of $n placed keys failed"
      say "  $n keys placed and registered ($((SECONDS - start)) s)"
    fi
    while ((installed < n)); do
      row=${manifest[installed]}
      file=${row%%$'\t'*}
      "$corvent" --install --source-file="$keys/$file" >/dev/null ||
        die "installing $file (key $((installed + 1))) failed"
      installed=$((installed + 1))
      if ((installed % 100 == 0)); then
        say "  $installed keys installed ($((SECONDS - start)) s)"
      fi
    done
    local stored entries
    stored=$(find "$live/keys" -type f | wc -l)
    [ "$stored" = "$n" ] || die "repository holds $stored keys, expected $n"
    entries=$(active_entries "$live/registry.xml")
    [ "$entries" = "$n" ] || die "registry holds $entries entries, expected $n"
    rm -rf "$(saved "$n")"
    cp -a "$live" "$(saved "$n")"
    echo "$stamp" >"$(saved "$n").stamp"
  done
}

# Every key file but the main key's goes; the registry stays as it is.
build_unknown_repositories() {
  local n repo
  for n in "${unknown_sizes[@]}"; do
    repo=$(saved "u$n")
    rm -rf "$repo"
    cp -a "$(saved "$n")" "$repo"
    python3 - "$repo/keys" "$keys/main.xml" <<'PY'
import os
import sys
folder, main = sys.argv[1], open(sys.argv[2], "rb").read()
for name in os.listdir(folder):
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        if f.read() != main:
            os.remove(path)
PY
    [ "$(find "$repo/keys" -type f | wc -l)" = 1 ] || die "u$n: the main key's file is not alone"
    # The typed-property keys share one product: once their documents are
    # gone their entries conflict, and the first load keeps one of them. One
    # command settles the registry, so every measured run starts from the
    # state the load leaves (about two thirds of the entries stay), and the
    # per-entry costs are taken over the entries that stay.
    "$here/restore.sh" "$repo" "$live" "$TMPDIR"
    "$corvent" --get-key-number >/dev/null || die "u$n: the settling load failed"
    rm -rf "$repo"
    cp -a "$live" "$repo"
    active_entries "$repo/registry.xml" >"$repo.entries"
    say "  u$n: $(cat "$repo.entries") registry entries after the settling load"
  done
}

reuse=${BENCH_REUSE:-0}
for n in "${sizes[@]}"; do
  [ -f "$(saved "$n").stamp" ] || reuse=0
  [ "$reuse" = any ] || [ "$(cat "$(saved "$n").stamp" 2>/dev/null)" = "$stamp" ] || reuse=0
done
if [ "$reuse" != 0 ]; then
  say "reusing the saved repositories"
else
  say "building repositories of ${sizes[*]} keys (installed one by one up to $install_up_to keys)"
  build_repositories
fi
build_unknown_repositories

# The key the remove command takes out: the newest additional key of the
# repository, or the main key when the repository holds nothing else.
remove_target() {
  local n i row id=""
  n=$(keys_of "$1")
  for ((i = 0; i < n; i++)); do
    IFS=$'\t' read -r _ format kid _ <<<"${manifest[i]}"
    if ((i == 0)) || [ "$format" = additional ]; then id=$kid; fi
  done
  echo "$id"
}

# name | uses the repository | command line
commands() {
  local n=$1
  cat <<EOF
install|repo|$corvent --install --source-file=$keys/replace.xml
remove-additional|repo|$corvent --remove-additional --key-file=$(remove_target "$n")
fetch|repo|$corvent --fetch
get-key-number|repo|$corvent --get-key-number
get-key-number-file|none|$corvent --get-key-number --key-file=$keys/main.xml
fetch-file-armoured|none|$corvent --fetch-file --source-file=$keys/armoured.key
fetch-file-zipped|none|$corvent --fetch-file --source-file=$keys/zipped.zip
EOF
}

floor_commands() {
  cat <<EOF
start-bare|none|$floors/start-bare
start-libs|none|$floors/start-libs
io-read|repo|$floors/io $live
io-write|repo|$floors/io --write $live
io-parse-read|repo|$floors/io --parse $live
io-parse-write|repo|$floors/io --write --parse $live
EOF
}

restore() { "$here/restore.sh" "$(saved "$1")" "$live" "$TMPDIR"; }

# What the removal left: one key file fewer, or, in a registry of unknown
# keys, one entry fewer.
check_removal() {
  local n=$1 keys
  keys=$(keys_of "$n")
  if [ "$n" = "$keys" ]; then
    [ "$(find "$live/keys" -type f | wc -l)" = $((keys - 1)) ] || die "--remove-additional removed no key"
  else
    [ "$(active_entries "$live/registry.xml")" = $(($(cat "$(saved "$n").entries") - 1)) ] ||
      die "--remove-additional removed no entry from the registry of $n"
  fi
}

# Every command must do its real work before it is timed.
check_outputs() {
  local n=$1 got
  restore "$n"
  got=$("$corvent" --get-key-number) || die "--get-key-number failed on $n keys"
  [ "$got" = TRV.00000001.0001 ] || die "--get-key-number printed '$got'"
  "$corvent" --fetch | cmp -s - "$keys/main.xml" || die "--fetch output differs from main.xml"
  if [ "$n" = "$(keys_of "$n")" ]; then
    "$corvent" --fetch-file --source-file="$keys/zipped.zip" | grep -q TRV.00000003.0001 ||
      die "--fetch-file of the zip did not print its key"
    "$corvent" --fetch-file --source-file="$keys/armoured.key" | grep -q 'format="brightloom-2"' ||
      die "--fetch-file of the armoured key did not print its document"
  fi
  "$corvent" --install --source-file="$keys/replace.xml" >/dev/null || die "--install failed"
  [ "$("$corvent" --get-key-number)" = TRV.00000002.0001 ] || die "--install did not replace the main key"
  [ "$(find "$live/backup" -type f | wc -l)" -ge 1 ] || die "--install kept no backup"
  restore "$n"
  "$corvent" --remove-additional --key-file="$(remove_target "$n")" >/dev/null ||
    die "--remove-additional failed"
  check_removal "$n"
}

wall=$out/wall mem=$out/mem cg=$out/callgrind
mkdir -p "$wall" "$mem" "$cg"

measure() {
  local n=$1 name=$2 program=$3
  shift 3
  local tag=$name-$n
  LD_PRELOAD=$preload hyperfine -N --style none --runs "$runs" --warmup 1 \
    --prepare "$here/restore.sh $(saved "$n") $live $TMPDIR" \
    --export-json "$wall/$tag.json" --command-name "$tag" \
    -- "$program $*" >/dev/null
  : >"$mem/$tag.txt"
  for ((i = 0; i < mem_runs; i++)); do
    restore "$n"
    LD_PRELOAD=$preload /usr/bin/time -f %M -a -o "$mem/$tag.txt" "$program" "$@" >/dev/null
  done
  if [ "$use_callgrind" = 1 ]; then
    restore "$n"
    rm -f "$cg/$tag.out"
    LD_PRELOAD=$preload valgrind --tool=callgrind --callgrind-out-file="$cg/$tag.out" -q "$program" "$@" >/dev/null
  fi
}

for n in "${sizes[@]}"; do
  say "checking the commands on $n keys"
  check_outputs "$n"
  say "measuring on $n keys"
  while IFS='|' read -r name _ args; do
    read -r -a argv <<<"$args"
    say "  $name"
    measure "$n" "$name" "${argv[@]}"
  done < <(floor_commands; commands "$n")
done
# On a registry of unknown keys: the repository commands and their floors.
for n in "${unknown_sizes[@]}"; do
  say "checking the commands on u$n (a registry of $n entries, one key file)"
  check_outputs "u$n"
  say "measuring on u$n"
  while IFS='|' read -r name uses args; do
    [ "$uses" = repo ] || continue
    read -r -a argv <<<"$args"
    say "  $name"
    measure "u$n" "$name" "${argv[@]}"
  done < <(floor_commands; commands "u$n")
done

# -------------------------------------------------------------------- report
if [ "$use_callgrind" = 1 ]; then
  say "annotating profiles"
  profiles=$out/profiles
  mkdir -p "$profiles"
  for file in "$cg"/*.out; do
    tag=$(basename "$file" .out)
    callgrind_annotate --threshold=98 "$file" >"$profiles/$tag.self.txt" 2>/dev/null || true
    callgrind_annotate --inclusive=yes --threshold=99 "$file" >"$profiles/$tag.inclusive.txt" 2>/dev/null || true
  done
fi

readme=$here/README.md
[ "${BENCH_NO_README:-0}" = 1 ] && readme=
load_text="$(uptime)${preload:+; every measured program ran with LD_PRELOAD=$preload}"
python3 "$here/report.py" "$out" "${sizes[*]}" "${unknown_sizes[*]}" "$runs" "$mem_runs" "$load_text" ${readme:+"$readme"}
