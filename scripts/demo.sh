#!/usr/bin/env bash
# Set-up, build, then a demonstration on an installation made under ./demo:
# a configuration store, a product root with a key repository whose product
# handler records what it is told, and sample keys in each format and
# container. Every step shows the command and what it printed.
#
#   CORVENT=/path/to/corvent   show an existing binary (an installed package,
#                              a build of your own): no set-up, no build
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
if [ -n "${CORVENT:-}" ]; then
    corvent=$(command -v "$CORVENT") || { echo "CORVENT=$CORVENT: no such program" >&2; exit 1; }
else
    bash scripts/setup.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target corvent
    corvent=$top/build/corvent
fi

demo=$top/demo
rm -rf "$demo"
root=$demo/root
repo=$root/admin/repository
mkdir -p "$repo"/{keys,backup,lock,restart} "$root/admin/logs" "$demo/samples" "$demo/tmp"
printf 'qv-key-repository-1.0\n' >"$repo/info"

cat >"$demo/registry.reg" <<STORE
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]
"PRODUCT_ROOT_D"="$root"
"Debug"=dword:00000001
"CrashDumpsEnabled"=dword:00000001
STORE

# The product handler: one line per call with every argument it was given.
cat >"$repo/restart/recorder" <<'HANDLER'
#!/bin/sh
printf '%s' "$(date +%T) recorder" >>"$(dirname "$0")/../../../../handler.log"
for a in "$@"; do printf ' [%s]' "$a" >>"$(dirname "$0")/../../../../handler.log"; done
echo >>"$(dirname "$0")/../../../../handler.log"
HANDLER
chmod 755 "$repo/restart/recorder"

samples=$demo/samples
property_key() { # number product
    cat <<KEY
<?xml version="1.0" encoding="UTF-8"?>
<key-document>
  <key xmlns="http://tarvo.example/xsd/product-key-1.x.xsd">
    <properties>
      <property><name>key-number</name><value>"$1"</value></property>
      <property><name>product</name><value>"$2"</value></property>
      <property><name>license_update_date</name><value>20270115</value></property>
      <property><name>domains</name><value>unlimited</value></property>
      <property><name>mailboxes</name><value>250</value></property>
    </properties>
  </key>
</key-document>
KEY
}
property_key TRV.00001234.0001 tarvo-win >"$samples/main.xml"
property_key TRV.00005678.0002 tarvo-win >"$samples/renewal.xml"
{
    printf 'Hello,\nplease find your renewed key below.\n\n'
    printf -- '-----BEGIN TARVO KEY-----\n'
    uuencode renewal.xml <"$samples/renewal.xml"
    printf -- '-----END TARVO KEY-----\n'
} >"$samples/renewal.eml"
cat >"$samples/antivirus.key" <<'KEY'
-----BEGIN TARVO ADDITIONAL KEY-----
# add-on key
product='tarvo-antivirus'
key_number='ADD00007.0003'
license_update_date=20270201
-----END TARVO ADDITIONAL KEY-----
KEY
cat >"$samples/backup.xml" <<'KEY'
<?xml version="1.0" encoding="UTF-8"?>
<license format="brightloom-2">
  <product type="string">tarvo-backup</product>
  <key-number type="string">BKP.4321</key-number>
  <key-version type="string">0005</key-version>
  <update-date type="date">2027-03-01</update-date>
  <description>
    <keytype>Backup Manager</keytype>
    <feature>Cloud storage</feature>
    <property value="50">backups</property>
  </description>
</license>
KEY
(cd "$samples" && bsdtar -a -cf backup.zip backup.xml)

export TARVO_REGISTRY=$demo/registry.reg TMPDIR=$demo/tmp
step() {
    echo
    echo "\$ corvent $*"
    set +e
    "$corvent" "$@"
    local code=$?
    set -e
    echo
    echo "(exit code $code)"
}

step
step --install --source-file="$samples/main.xml"
step --get-key-number
step --install --source-file="$samples/renewal.eml" --cleanup
step --fetch
step --install-additional --source-file="$samples/antivirus.key"
step --install-additional --source-file="$samples/backup.zip"
step --get-key-number --key-file="$samples/antivirus.key"
step --fetch-file --source-file="$samples/backup.zip"
step --list
step --inspect --source-file="$samples/renewal.xml"
step --check --expires-within=3650
step --remove-additional --key-file=ADD000070003
step --remove-additional --key-file=NOPE.0001
step --list --history --format=json
step --check
step --INSTALL

echo
echo "--- repository: $repo"
ls -l "$repo" "$repo/keys" "$repo/backup"
echo
echo "--- registry.xml"
cat "$repo/registry.xml"
echo
echo "--- what the product handler was told (handler.log)"
cat "$demo/handler.log"
echo
echo "--- debug log (UTF-16LE, shown as UTF-8)"
for log in "$root"/admin/logs/tarvolog_debug*.log; do
    iconv -f UTF-16 -t UTF-8 "$log"
done
